// Which coefficients of a block are nonzero, for the entropy coder's walks:
// most blocks of a photo hold a handful of nonzero levels, so the coder and
// its statistics visit those alone.
#pragma once

#include <cstdint>

namespace plumeo {

// For each of `count` consecutive blocks of 64 coefficients (natural order),
// the mask of its nonzero coefficients: bit n set when coefficient n is not 0.
void nonzeroMasks(const std::int16_t* blocks, int count, std::uint64_t* masks);

}  // namespace plumeo
