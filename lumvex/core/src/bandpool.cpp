#include "bandpool.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace lumvex {

BandPool::BandPool(int threads)
{
    const int workers = std::max(0, threads - 1);
    workers_.reserve(std::size_t(workers));
    for (int i = 0; i < workers; ++i)
        workers_.emplace_back([this] { work(); });
}

BandPool::~BandPool()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
}

void BandPool::run(int count, const std::function<void(int)>& task)
{
    if (count <= 0)
        return;
    if (workers_.empty() || count == 1) {
        std::exception_ptr failure;
        for (int i = 0; i < count; ++i) {
            try {
                task(i);
            } catch (...) {
                if (!failure)
                    failure = std::current_exception();
            }
        }
        if (failure)
            std::rethrow_exception(failure);
        return;
    }
    std::unique_lock lock(mutex_);
    task_ = &task;
    count_ = count;
    next_ = 0;
    finished_ = 0;
    ++job_;
    lock.unlock();
    wake_.notify_all();

    // The calling thread works too, rather than wait for workers that are still waking up.
    lock.lock();
    drain(lock);
    // Every task is handed out. The job ends with the last one finished, not with every worker
    // awake: one that wakes late finds nothing left and goes back to sleep. `task` and what it
    // draws into are no longer touched once this returns.
    done_.wait(lock, [this] { return finished_ == count_; });
    task_ = nullptr;
    if (std::exception_ptr failure = std::exchange(failure_, nullptr))
        std::rethrow_exception(failure);
}

void BandPool::drain(std::unique_lock<std::mutex>& lock)
{
    while (next_ < count_) {
        const int index = next_++;
        const std::function<void(int)>& task = *task_;
        lock.unlock();
        std::exception_ptr failure;
        try {
            task(index);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        if (failure && !failure_)
            failure_ = failure;
        if (++finished_ == count_)
            done_.notify_all();
    }
}

void BandPool::work()
{
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || job_ != seen; });
        if (stopping_)
            return;
        seen = job_;
        drain(lock);
    }
}

void balanceBands(std::span<const int> rows, std::span<const double> seconds, std::span<int> balanced)
{
    const int bands = int(seconds.size());
    if (bands <= 0 || rows.size() != seconds.size() + 1 || balanced.size() != rows.size())
        return;
    std::copy(rows.begin(), rows.end(), balanced.begin());
    double total = 0;
    for (const double s : seconds)
        total += std::isfinite(s) ? std::max(0.0, s) : 0.0;
    const int height = rows[std::size_t(bands)];
    if (!(total > 0) || height - rows[0] < bands)
        return;
    auto cost = [&](int band) {
        const double s = seconds[std::size_t(band)];
        return std::isfinite(s) ? std::max(0.0, s) : 0.0;
    };
    // Walk the bands' costs, finding where each share of the total falls.
    int band = 0;
    double before = 0; // the cost of the bands before `band`
    for (int k = 1; k < bands; ++k) {
        const double goal = total * double(k) / double(bands);
        while (band + 1 < bands && before + cost(band) < goal) {
            before += cost(band);
            ++band;
        }
        const double share = cost(band) > 0 ? std::clamp((goal - before) / cost(band), 0.0, 1.0) : 0.0;
        const int first = rows[std::size_t(band)], end = rows[std::size_t(band) + 1];
        const double border = double(first) + share * double(end - first);
        const int moved = int(std::lround((double(rows[std::size_t(k)]) + border) * 0.5));
        // At least one row for this band and for each band after it.
        balanced[std::size_t(k)] = std::clamp(moved, balanced[std::size_t(k) - 1] + 1, height - (bands - k));
    }
}

} // namespace lumvex
