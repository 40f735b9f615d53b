// What the command-line tool asks of the system's console: its arguments as
// UTF-8, whether the progress bar can be drawn, and Ctrl-C. console_posix.cpp
// and console_windows.cpp hold the two sides.
#pragma once

#include <string>
#include <vector>

namespace plumeo::cli {

// The program's arguments after its name, as UTF-8 (on Windows read from
// the UTF-16 command line; `argv` is the ANSI copy). Also makes the
// console's output UTF-8 where the system needs to be told.
std::vector<std::string> programArguments(int argc, char** argv);

// Whether standard error is a terminal that can redraw a line (on Windows,
// a console whose virtual-terminal mode could be turned on and that acts on
// escape sequences instead of showing them).
bool canDrawProgressBar();

// Calls `onInterrupt` at every Ctrl-C, from a signal handler or the console's
// control thread: it may only touch atomics and end the process.
void handleInterrupts(void (*onInterrupt)());

}  // namespace plumeo::cli
