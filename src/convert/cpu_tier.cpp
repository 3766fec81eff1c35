/*
 * Probes the processor's instruction sets and turns them into the tier that selects the conversion
 * kernels. The probe and the final choice each sit in a function-local static, so the first call
 * does the work and later calls, from whichever thread, read the same answer. The setting is
 * matched against the names cpu_tier_name gives and can only lower the probed tier.
 */
#include "convert/cpu_tier.h"

#include <cstring>
#include <optional>

#include "convert/env_setting.h"

namespace vidmora::convert {

namespace {

struct Found {
    CpuTier tier = CpuTier::portable;
    bool vbmi = false;
};

Found probe() noexcept {
    Found f;
#ifdef VIDMORA_HAVE_TIERS
    __builtin_cpu_init();
    const bool v3 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                    __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
                    __builtin_cpu_supports("f16c") && __builtin_cpu_supports("lzcnt") &&
                    __builtin_cpu_supports("movbe") && __builtin_cpu_supports("popcnt");
    // Includes v3 because the AVX-512 target attribute enables those sets too: a processor with
    // AVX-512 but without MOVBE gets the portable tier.
    const bool v4 = v3 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                    __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx512dq") &&
                    __builtin_cpu_supports("avx512vl");
    f.tier = v4 ? CpuTier::avx512 : v3 ? CpuTier::avx2 : CpuTier::portable;
    f.vbmi = v4 && __builtin_cpu_supports("avx512vbmi");
#endif
    return f;
}

const Found& found() noexcept {
    static const Found f = probe();
    return f;
}

CpuTier chosen() noexcept {
    const CpuTier tier = found().tier;
    const std::optional<CpuTier> cap =
        env_setting<CpuTier>("VIDMORA_CPU_TIER", "portable, avx2 or avx512", [](const char* text) {
            std::optional<CpuTier> want;
            for (CpuTier t : {CpuTier::portable, CpuTier::avx2, CpuTier::avx512}) {
                if (std::strcmp(text, cpu_tier_name(t)) == 0) want = t;
            }
            return want;
        });
    // With avx2 detected, a cap of avx512 leaves avx2, and a cap of portable gives portable.
    return cap && *cap < tier ? *cap : tier;
}

}  // namespace

CpuTier detected_cpu_tier() noexcept { return found().tier; }

CpuTier cpu_tier() noexcept {
    static const CpuTier tier = chosen();
    return tier;
}

const char* cpu_tier_name(CpuTier tier) noexcept {
    switch (tier) {
        case CpuTier::avx512: return "avx512";
        case CpuTier::avx2: return "avx2";
        default: return "portable";
    }
}

// Goes by the capped tier as well: a cap at avx2 hides VBMI even where the probe found it.
bool cpu_tier_has_vbmi() noexcept { return cpu_tier() == CpuTier::avx512 && found().vbmi; }

}  // namespace vidmora::convert
