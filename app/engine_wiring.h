// The engine's real entry points behind the application's engine port.
#pragma once

#include "app/ports.h"

namespace plumeo {

EnginePort realEngine();

}  // namespace plumeo
