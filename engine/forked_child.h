// A hook for the child of fork(2), where only the forking thread survives:
// POSIX registers it with pthread_atfork (forked_child_posix.cpp); Windows
// has no fork, so it is never called there (forked_child_windows.cpp).
#pragma once

namespace plumeo {

// Has `fn` called in every child process forked after this call.
void onForkedChild(void (*fn)());

}  // namespace plumeo
