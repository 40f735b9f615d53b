// simdTargets and the forced choice over Highway's target mock; the chosen
// target's name comes from a function compiled once per target like every
// kernel.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/simd_target.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

#include "engine/simd_target.h"

HWY_BEFORE_NAMESPACE();
namespace plumeo {
namespace HWY_NAMESPACE {

std::int64_t ChosenTarget() { return HWY_TARGET; }

}  // namespace HWY_NAMESPACE
}  // namespace plumeo
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace plumeo {

HWY_EXPORT(ChosenTarget);

std::vector<std::int64_t> simdTargets() {
    hwy::SetSupportedTargetsForTest(0);
    return hwy::SupportedAndGeneratedTargets();
}

void useSimdTarget(std::int64_t target) {
    hwy::SetSupportedTargetsForTest(target);
    hwy::GetChosenTarget().Update(hwy::SupportedTargets());
}

void forEachSimdTarget(const std::function<void(std::int64_t target)>& f) {
    for (std::int64_t t : simdTargets()) {
        useSimdTarget(t);
        f(t);
    }
    useSimdTarget(0);
}

std::string simdTargetName(std::int64_t target) {
    if (target == 0) target = HWY_DYNAMIC_DISPATCH(ChosenTarget)();
    return hwy::TargetName(target);
}

}  // namespace plumeo
#endif  // HWY_ONCE
