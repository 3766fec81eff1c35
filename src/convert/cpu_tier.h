// The one choice of conversion kernels: a tier of instruction sets, found
// once per process from the processor and capped by VIDMORA_CPU_TIER.
//
//   portable  the baseline of the build (x86-64, or any other processor)
//   avx2      x86-64-v3: AVX2, FMA, BMI1/2, F16C, LZCNT, MOVBE
//   avx512    x86-64-v4: the above and AVX-512 F, BW, CD, DQ, VL
//
// Every encoder is compiled once per tier from the same source (the tier's
// instruction set given to the compiler through a target attribute, with
// everything it calls inlined); the decoders' hand-written vector kernels,
// the 8-bit screened kernel and the v210 packer belong to a tier too. All
// tiers give the same bytes. VIDMORA_CPU_TIER=portable|avx2|avx512, read at
// the first conversion (by the rule of env_setting.h), lowers the tier
// (never above what the processor has), so that every tier can be held to
// the reference on one machine.
#pragma once

namespace vidmora::convert {

enum class CpuTier : int { portable = 0, avx2 = 1, avx512 = 2 };

// The highest tier this processor (and this build) can run.
CpuTier detected_cpu_tier() noexcept;

// The tier the conversions use: the detected tier, capped by
// VIDMORA_CPU_TIER when that names a lower one. Fixed at the first call.
CpuTier cpu_tier() noexcept;

// "portable", "avx2" or "avx512".
const char* cpu_tier_name(CpuTier tier) noexcept;

// True when the AVX-512 tier is in use and the processor also has AVX-512
// VBMI (byte permutes), which the screened 8-bit kernel needs.
bool cpu_tier_has_vbmi() noexcept;

// Per-tier target attributes. The feature lists match the checks in
// cpu_tier.cpp. Builds with -DVIDMORA_NO_VARIANTS, and other processors,
// compile every tier as the baseline.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && !defined(VIDMORA_NO_VARIANTS)
#define VIDMORA_HAVE_TIERS 1
#define VIDMORA_TARGET_AVX2 __attribute__((target("avx2,fma,bmi,bmi2,f16c,lzcnt,movbe,popcnt")))
#define VIDMORA_TARGET_AVX512 \
    __attribute__((target("avx2,fma,bmi,bmi2,f16c,lzcnt,movbe,popcnt,avx512f,avx512bw,avx512cd,avx512dq,avx512vl")))
#else
#define VIDMORA_TARGET_AVX2
#define VIDMORA_TARGET_AVX512
#endif

// Defines name_portable, name_avx2 and name_avx512 for a function `name`
// taking `params` (in parentheses) and returning nothing: each calls `name`
// with `args` and has all of it inlined, compiled for its tier. Builds
// without tiers define name_portable alone.
#ifdef VIDMORA_HAVE_TIERS
#define VIDMORA_TIERED(name, params, args)                                                            \
    __attribute__((flatten)) void name##_portable params noexcept { name args; }                    \
    VIDMORA_TARGET_AVX2 __attribute__((flatten)) void name##_avx2 params noexcept { name args; }    \
    VIDMORA_TARGET_AVX512 __attribute__((flatten)) void name##_avx512 params noexcept { name args; }

// The variant of `name` (defined by VIDMORA_TIERED) for the tier in use.
#define VIDMORA_TIER_PICK(name) \
    (::vidmora::convert::pick_tier(name##_portable, name##_avx2, name##_avx512))
#else
#define VIDMORA_TIERED(name, params, args) \
    __attribute__((flatten)) void name##_portable params noexcept { name args; }
#define VIDMORA_TIER_PICK(name) (name##_portable)
#endif

template <class F>
inline F pick_tier(F portable, F avx2, F avx512) noexcept {
    switch (cpu_tier()) {
        case CpuTier::avx512: return avx512;
        case CpuTier::avx2: return avx2;
        default: return portable;
    }
}

}  // namespace vidmora::convert
