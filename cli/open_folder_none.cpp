// openFolder where no desktop library was found at build time.
#include "cli/open_folder.h"

namespace plumeo::cli {

Result<void> openFolder(const std::string& folder) {
    return std::unexpected(makeError("não consegui abrir a pasta " + folder + ": esta versão não abre pastas"));
}

}  // namespace plumeo::cli
