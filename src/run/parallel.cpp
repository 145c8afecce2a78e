#include "run/parallel.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Set on a thread while it runs a loop's body: a loop started from within
// one runs on that thread alone, as the pool's threads are all taken.
thread_local bool t_inLoop = false;

class Pool {
public:
    // Starts up to threads - 1 workers; when the system refuses one, the pool
    // runs with those it has (the results do not depend on their number).
    explicit Pool(int threads) {
        for (int t = 1; t < threads; ++t) {
            try {
                workers_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    ~Pool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& w : workers_) w.join();
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    int size() const { return static_cast<int>(workers_.size()) + 1; }

    // Runs body on ranges of `chunk` iterations (the last may be shorter).
    void run(std::size_t n, std::size_t chunk, const std::function<void(std::size_t, std::size_t)>& body) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            body_ = &body;
            n_ = n;
            chunk_ = chunk;
            next_.store(0);
            busy_ = static_cast<int>(workers_.size());
            ++generation_;
        }
        wake_.notify_all();
        drain();
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return busy_ == 0; });
        body_ = nullptr;
    }

private:
    void drain() {
        t_inLoop = true;
        for (;;) {
            const std::size_t begin = next_.fetch_add(chunk_);
            if (begin >= n_) break;
            (*body_)(begin, std::min(n_, begin + chunk_));
        }
        t_inLoop = false;
    }

    void work() {
        std::uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
                if (stop_) return;
                seen = generation_;
            }
            drain();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                --busy_;
            }
            done_.notify_one();
        }
    }

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(std::size_t, std::size_t)>* body_ = nullptr;
    std::size_t n_ = 0;
    std::size_t chunk_ = 1;
    std::atomic<std::size_t> next_{0};
    int busy_ = 0;
    std::uint64_t generation_ = 0;
    bool stop_ = false;
};

int g_threads = 0;
std::unique_ptr<Pool> g_pool;

// The default: the usable cores, at most 8. Beyond a handful of threads the
// scans are bound by memory, and waking more only costs.
int allCores() { return std::min(usableCores(), 8); }

}  // namespace

int usableCores() {
    // A CPU set given by taskset or a container can be smaller than the machine.
    unsigned cores = std::thread::hardware_concurrency();
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) cores = static_cast<unsigned>(CPU_COUNT(&set));
    return static_cast<int>(std::max(cores, 1u));
}

int setThreadCount(int threads) {
    g_threads = threads < 1 ? allCores() : std::min(threads, usableCores());
    g_pool.reset();
    return g_threads;
}

int threadCount() { return g_threads < 1 ? allCores() : g_threads; }

void parallelFor(std::size_t n, std::size_t minParallel, const std::function<void(std::size_t, std::size_t)>& body) {
    if (n == 0) return;
    if (threadCount() == 1 || n < minParallel || t_inLoop) {
        body(0, n);
        return;
    }
    if (!g_pool) g_pool = std::make_unique<Pool>(threadCount());
    const std::size_t chunks = static_cast<std::size_t>(g_pool->size()) * 4;
    g_pool->run(n, (n + chunks - 1) / chunks, body);
}

void parallelEach(std::size_t n, const std::function<void(std::size_t)>& task) {
    const auto body = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) task(i);
    };
    if (n == 0) return;
    if (threadCount() == 1 || n < 2 || t_inLoop) {
        body(0, n);
        return;
    }
    if (!g_pool) g_pool = std::make_unique<Pool>(threadCount());
    g_pool->run(n, 1, body);
}
