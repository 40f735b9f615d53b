// The default job settings the page starts from (ConfiguracaoPadrao).
#pragma once

#include "engine/records.h"

namespace plumeo {

// A fresh record on every call.
Settings DefaultSettings();

}  // namespace plumeo
