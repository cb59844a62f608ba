// Work spread over a few threads, for loops whose steps are independent.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace velkin {

// Runs f(0) … f(n-1) on up to `threads` threads (the calling one among them),
// taking the steps in order as threads come free; each thread gets at least
// `min_steps` steps, so that short loops of light steps (a few small pages)
// do not pay more for starting threads than the steps cost. When several steps throw,
// the one with the lowest index is rethrown, so a failure reads the same
// whatever the number of threads.
template <typename F>
void parallel_for(std::size_t n, unsigned threads, F&& f, std::size_t min_steps = 1) {
    threads = static_cast<unsigned>(
        std::min<std::size_t>(std::max(threads, 1u), n / std::max<std::size_t>(min_steps, 1)));
    if (threads <= 1) {
        for (std::size_t i = 0; i < n; ++i) f(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::mutex m;
    std::exception_ptr error;
    std::size_t error_at = SIZE_MAX;
    auto run = [&] {
        for (;;) {
            std::size_t i = next++;
            if (i >= n) return;
            try {
                f(i);
            } catch (...) {
                std::lock_guard lock(m);
                if (i < error_at) {
                    error_at = i;
                    error = std::current_exception();
                }
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(run);
    run();
    for (auto& t : pool) t.join();
    if (error) std::rethrow_exception(error);
}

// Steps per thread for loops that read one page each: reading and scanning a
// page costs microseconds, starting a thread about as much as ten of them.
inline constexpr std::size_t LIGHT_STEPS = 32;

// The processor's threads, at most `cap`.
inline unsigned cores(unsigned cap) { return std::clamp(std::thread::hardware_concurrency(), 1u, cap); }

}  // namespace velkin
