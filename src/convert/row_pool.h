// The conversions' worker threads: a frame's rows are split into bands that
// the calling thread and a small persistent pool of workers convert at once.
//
// The pool starts its threads at the first conversion large enough to use
// them, never before. The calling thread takes bands too and returns only
// when every band is done, so the bands may use its data. Each band is a
// range of whole rows, and every conversion writes only the rows it is
// given, so the result does not depend on the number of threads. Frames
// smaller than kMinPixelsToSplit, a thread count of 1, and calls made while
// another call uses the pool run on the calling thread alone.
//
// After fork() the child starts a new pool when it first needs one; the
// parent's workers are not in the child. shutdown_row_pool() (also run when
// the program ends) stops and joins the workers.
#pragma once

#include <cstdint>
#include <utility>

namespace vidmora::convert {

// Frames with fewer pixels run on the calling thread (measured: below this,
// waking the workers costs about what they save).
inline constexpr std::int64_t kMinPixelsToSplit = 256 * 1024;

// The number of threads a conversion uses (the calling thread included):
// set_conversion_threads(n) with n >= 1, or, before that or after n = 0,
// VIDMORA_CONVERSION_THREADS when it holds a number from 1 to
// kMaxConversionThreads in decimal digits (another value is ignored with a
// warning, by the rule of env_setting.h), else the
// processors this process may run on (sched_getaffinity). At most
// kMaxConversionThreads.
inline constexpr int kMaxConversionThreads = 256;
int conversion_threads() noexcept;
int default_conversion_threads() noexcept;
void set_conversion_threads(int n);  // n < 0: std::invalid_argument

// Stops and joins the workers (they start again when needed).
void shutdown_row_pool() noexcept;

// Number of worker threads running now (for tests).
int row_pool_workers() noexcept;

using RowBandFn = void (*)(void* ctx, std::int64_t y0, std::int64_t y1);

// Calls fn(ctx, y0, y1) for bands [y0, y1) covering rows 0 .. rows - 1 once
// each, on the pool when `pixels` is large enough, else as one band here.
void run_row_bands(std::int64_t rows, std::int64_t pixels, RowBandFn fn, void* ctx);

// The same with a callable f(y0, y1).
template <class F>
inline void for_row_bands(std::int64_t rows, std::int64_t pixels, F&& f) {
    if (rows <= 0) return;
    using Fn = std::remove_reference_t<F>;
    run_row_bands(
        rows, pixels, [](void* ctx, std::int64_t y0, std::int64_t y1) { (*static_cast<Fn*>(ctx))(y0, y1); },
        const_cast<void*>(static_cast<const void*>(&f)));
}

}  // namespace vidmora::convert
