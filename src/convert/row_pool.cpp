#include "convert/row_pool.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "convert/env_setting.h"

namespace vidmora::convert {

namespace {

// Bands per thread: a few, so that a thread that starts late (or shares
// its core with another process) leaves its share to the others.
constexpr std::int64_t kBandsPerThread = 4;

struct Job {
    RowBandFn fn;
    void* ctx;
    std::int64_t rows;
    std::int64_t bands;
    std::atomic<std::int64_t> next{0};
    int users = 0;  // workers inside the job; guarded by Pool::m
};

void run_bands(Job& j) noexcept {
    for (;;) {
        const std::int64_t b = j.next.fetch_add(1, std::memory_order_relaxed);
        if (b >= j.bands) return;
        const std::int64_t y0 = b * j.rows / j.bands;
        const std::int64_t y1 = (b + 1) * j.rows / j.bands;
        j.fn(j.ctx, y0, y1);
    }
}

struct Pool {
    std::mutex submit;  // one job at a time
    std::mutex m;
    std::condition_variable wake;
    std::condition_variable done;
    Job* job = nullptr;
    std::uint64_t generation = 0;
    bool stop = false;
    std::vector<std::thread> workers;

    void work(std::uint64_t seen) {
        std::unique_lock lk(m);
        for (;;) {
            wake.wait(lk, [&] { return stop || (job != nullptr && generation != seen); });
            if (stop) return;
            seen = generation;
            Job* j = job;
            ++j->users;
            lk.unlock();
            run_bands(*j);
            lk.lock();
            if (--j->users == 0) done.notify_one();
        }
    }

    // Called with `submit` held.
    void grow(int count) {
        if (static_cast<int>(workers.size()) >= count) return;
        // The workers take no signals: they are the calling thread's.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        std::uint64_t gen;
        {
            std::lock_guard lk(m);
            gen = generation;
        }
        try {
            while (static_cast<int>(workers.size()) < count) workers.emplace_back([this, gen] { work(gen); });
        } catch (...) {
            // No thread to be had: the workers that did start do the work.
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }

    // Called with `submit` held.
    void stop_workers() noexcept {
        {
            std::lock_guard lk(m);
            stop = true;
        }
        wake.notify_all();
        for (auto& t : workers) t.join();
        workers.clear();
        std::lock_guard lk(m);
        stop = false;
    }

    void run(Job& j, int helpers) {
        grow(helpers);
        if (!workers.empty()) {
            {
                std::lock_guard lk(m);
                job = &j;
                ++generation;
            }
            wake.notify_all();
        }
        run_bands(j);
        std::unique_lock lk(m);
        job = nullptr;  // workers that wake from now on find nothing to do
        done.wait(lk, [&] { return j.users == 0; });
    }
};

// The pool, its lifetime, and the setting. `lifecycle` is held while the
// pool is created, replaced or stopped, and across fork().
std::mutex lifecycle;
Pool* pool = nullptr;
std::atomic<int> setting{0};  // 0: the default

int read_default() noexcept {
    const std::optional<long> from_env = env_setting<long>(
        "VIDMORA_CONVERSION_THREADS", "a number of threads from 1 to " + std::to_string(kMaxConversionThreads),
        [](const char* text) { return parse_decimal(text, 1, kMaxConversionThreads); });
    if (from_env) return static_cast<int>(*from_env);
    int n = 0;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
    if (n < 1) n = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(n, 1, kMaxConversionThreads);
}

void before_fork() noexcept {
    lifecycle.lock();
    if (pool != nullptr) pool->submit.lock();  // no job runs across the fork
}
void after_fork_parent() noexcept {
    if (pool != nullptr) pool->submit.unlock();
    lifecycle.unlock();
}
void after_fork_child() noexcept {
    // The workers are not in the child; their pool (with its locked mutex)
    // is left behind and a new one made when needed.
    pool = nullptr;
    lifecycle.unlock();
}

Pool* get_pool() {
    std::lock_guard lk(lifecycle);
    if (pool == nullptr) {
        static const bool registered = [] {
            pthread_atfork(before_fork, after_fork_parent, after_fork_child);
            return true;
        }();
        (void)registered;
        pool = new Pool;
    }
    return pool;
}

// Joins the workers when the program ends (static destruction of this
// object), if nothing did so before.
struct Reaper {
    ~Reaper() { shutdown_row_pool(); }
} reaper;

}  // namespace

int default_conversion_threads() noexcept {
    static const int n = read_default();
    return n;
}

int conversion_threads() noexcept {
    const int n = setting.load(std::memory_order_relaxed);
    return n > 0 ? n : default_conversion_threads();
}

void set_conversion_threads(int n) {
    if (n < 0) throw std::invalid_argument("the number of conversion threads must be 0 (the default) or more");
    const int before = conversion_threads();
    setting.store(std::min(n, kMaxConversionThreads), std::memory_order_relaxed);
    if (conversion_threads() < before) shutdown_row_pool();  // fewer workers from now on
}

void shutdown_row_pool() noexcept {
    std::lock_guard lk(lifecycle);
    if (pool == nullptr) return;
    std::lock_guard sl(pool->submit);
    pool->stop_workers();
}

int row_pool_workers() noexcept {
    std::lock_guard lk(lifecycle);
    if (pool == nullptr) return 0;
    std::lock_guard sl(pool->submit);
    return static_cast<int>(pool->workers.size());
}

void run_row_bands(std::int64_t rows, std::int64_t pixels, RowBandFn fn, void* ctx) {
    if (rows <= 0) return;
    const int threads = conversion_threads();
    if (threads <= 1 || pixels < kMinPixelsToSplit || rows < 2) {
        fn(ctx, 0, rows);
        return;
    }
    Pool* p = get_pool();
    std::unique_lock sl(p->submit, std::try_to_lock);
    if (!sl.owns_lock()) {  // another thread's conversion has the pool
        fn(ctx, 0, rows);
        return;
    }
    Job j;
    j.fn = fn;
    j.ctx = ctx;
    j.rows = rows;
    j.bands = std::min<std::int64_t>(rows, kBandsPerThread * threads);
    p->run(j, threads - 1);
}

}  // namespace vidmora::convert
