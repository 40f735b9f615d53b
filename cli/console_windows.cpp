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

// Whether the console acts on escape sequences rather than showing them as
// text: some consoles (Wine's) take the virtual-terminal mode and still
// print the sequences. Tried on a screen buffer of its own that is never
// shown: "ESC[K" (erase to the end of the line) leaves the cursor where it
// was only when it is acted on.
bool actsOnEscapes() {
    HANDLE probe =
        CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, 0, nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return false;
    DWORD mode = 0, written = 0;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    const bool acts = GetConsoleMode(probe, &mode) &&
                      SetConsoleMode(probe, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING | ENABLE_PROCESSED_OUTPUT) &&
                      GetConsoleScreenBufferInfo(probe, &info);
    const COORD start = info.dwCursorPosition;
    const bool stayed = acts && WriteConsoleW(probe, L"\x1b[K", 3, &written, nullptr) &&
                        GetConsoleScreenBufferInfo(probe, &info) && info.dwCursorPosition.X == start.X &&
                        info.dwCursorPosition.Y == start.Y;
    CloseHandle(probe);
    return stayed;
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
    if (!SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING | ENABLE_PROCESSED_OUTPUT)) return false;
    if (actsOnEscapes()) return true;
    SetConsoleMode(err, mode);
    return false;
}

void handleInterrupts(void (*onInterrupt)()) {
    interruptFn = onInterrupt;
    SetConsoleCtrlHandler(onControl, TRUE);
}

}  // namespace plumeo::cli
