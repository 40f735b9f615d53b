// The vector instruction sets the engine's kernels dispatch between at run
// time (resize, SSIM, the encoder's stages), and the one way of making every
// kernel take a given one: tests run each kernel on every target this CPU
// has, benchmarks name the target they measured.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace plumeo {

// Targets (Highway target bits) the kernels were built for that this CPU
// runs, best first.
std::vector<std::int64_t> simdTargets();

// Restricts every kernel's dispatch to `target`, one of simdTargets(); 0
// restores the normal choice. Process-wide and not thread-safe: for tests
// and benchmarks only, with no kernel running.
void useSimdTarget(std::int64_t target);

// Runs f once per target of simdTargets() with dispatch restricted to it,
// then restores the normal choice.
void forEachSimdTarget(const std::function<void(std::int64_t target)>& f);

// The name of a target ("AVX2", "SSE4", ...); 0 names the one dispatch
// picks now.
std::string simdTargetName(std::int64_t target);

}  // namespace plumeo
