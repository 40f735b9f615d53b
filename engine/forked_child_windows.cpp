// Windows starts processes afresh and never forks: nothing to register.
#include "engine/forked_child.h"

namespace plumeo {

void onForkedChild(void (*)()) {}

}  // namespace plumeo
