// foldCase and lowerCase over the system's case tables (LCMapStringEx with
// the invariant locale), the ones NTFS names and CompareStringOrdinal use;
// see text_case.h.
#include "engine/text_case.h"

#include <windows.h>

#include "engine/win32.h"

namespace plumeo {
namespace {

std::string mapCase(std::string_view text, DWORD flags) {
    const std::wstring w = win32::widen(text);
    if (w.empty()) return std::string(text);
    const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, flags, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                nullptr, nullptr, 0);
    if (n <= 0) return std::string(text);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    LCMapStringEx(LOCALE_NAME_INVARIANT, flags, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                  nullptr, 0);
    return win32::narrow(out);
}

}  // namespace

std::string foldCase(std::string_view text) { return mapCase(text, LCMAP_LOWERCASE); }

std::string lowerCase(std::string_view text) { return mapCase(text, LCMAP_LOWERCASE | LCMAP_LINGUISTIC_CASING); }

}  // namespace plumeo
