// The user's configuration folder on a freedesktop system (XDG base
// directories); a Windows build would ask for the roaming application-data
// folder instead. Declared in preferences.h.
#include "app/preferences.h"

#include <cstdlib>

namespace plumeo {

Result<std::filesystem::path> userConfigDir() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return std::filesystem::path(xdg);
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::filesystem::path(home) / ".config";
    return std::unexpected(makeError("não encontrei a pasta de configuração do usuário"));
}

}  // namespace plumeo
