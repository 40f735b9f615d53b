// The page folder built into the executable (generated at build time from
// frontend/dist by embed_page.cmake), and the host script.
#pragma once

#include "app/shell_port.h"

namespace plumeo {

PageAssets embeddedPage();

}  // namespace plumeo
