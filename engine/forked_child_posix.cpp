// onForkedChild over pthread_atfork; see forked_child.h.
#include "engine/forked_child.h"

#include <pthread.h>

namespace plumeo {

void onForkedChild(void (*fn)()) { ::pthread_atfork(nullptr, nullptr, fn); }

}  // namespace plumeo
