// The bound-method table: each method of App by its page name, turning the
// positional JSON arguments into typed calls and the answers back into JSON
// (keys of the job records).
#pragma once

#include "app/app.h"
#include "app/shell_port.h"

namespace plumeo {

// The table refers to `app`, which must outlive it.
BoundMethods boundMethods(App& app);

}  // namespace plumeo
