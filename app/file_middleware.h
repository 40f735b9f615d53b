// The local-file route "/__arquivo?p=<path>": answers only paths in the
// allow-list of App (byte for byte), with "Cache-Control: no-store"; every
// other request goes on to the embedded page unchanged.
#pragma once

#include "app/app.h"
#include "app/http_port.h"

namespace plumeo {

// The middleware refers to `app`, which must outlive it.
Middleware fileMiddleware(const App& app);

}  // namespace plumeo
