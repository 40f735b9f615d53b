// The console on Windows: the UTF-16 command line, UTF-8 output, the
// virtual-terminal mode for the progress bar, and the console control
// handler for Ctrl-C.
#include "cli/console.h"

#include <windows.h>
#include <shellapi.h>

#include "engine/win32.h"

namespace plumeo::cli {
namespace {

void (*interruptFn)() = nullptr;

BOOL WINAPI onControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    interruptFn();
    return TRUE;
}

}  // namespace

std::vector<std::string> programArguments(int, char**) {
    SetConsoleOutputCP(CP_UTF8);
    int n = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
    std::vector<std::string> out;
    for (int i = 1; i < n; ++i) out.push_back(win32::narrow(wide[i]));
    LocalFree(wide);
    return out;
}

bool canDrawProgressBar() {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (err == INVALID_HANDLE_VALUE || !GetConsoleMode(err, &mode)) return false;
    return SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING | ENABLE_PROCESSED_OUTPUT) != 0;
}

void handleInterrupts(void (*onInterrupt)()) {
    interruptFn = onInterrupt;
    SetConsoleCtrlHandler(onControl, TRUE);
}

}  // namespace plumeo::cli
