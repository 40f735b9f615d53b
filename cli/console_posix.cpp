// The console on POSIX: argv is UTF-8 already, isatty(3), SIGINT.
#include "cli/console.h"

#include <signal.h>
#include <unistd.h>

namespace plumeo::cli {
namespace {

void (*interruptFn)() = nullptr;

void onSignal(int) { interruptFn(); }

}  // namespace

std::vector<std::string> programArguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

bool canDrawProgressBar() { return isatty(STDERR_FILENO); }

void handleInterrupts(void (*onInterrupt)()) {
    interruptFn = onInterrupt;
    struct sigaction sa{};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
}

}  // namespace plumeo::cli
