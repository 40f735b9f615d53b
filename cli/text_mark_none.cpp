// textMarkDataUrl where no text renderer was found at build time.
#include "cli/text_mark.h"

namespace plumeo::cli {

Result<std::string> textMarkDataUrl(const std::string&) {
    return std::unexpected(makeError("esta versão não desenha marca d'água de texto: use --watermark-logo"));
}

}  // namespace plumeo::cli
