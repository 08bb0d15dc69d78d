#include "bandpool.h"

#include <algorithm>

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
        for (int i = 0; i < count; ++i)
            task(i);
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
}

void BandPool::drain(std::unique_lock<std::mutex>& lock)
{
    while (next_ < count_) {
        const int index = next_++;
        const std::function<void(int)>& task = *task_;
        lock.unlock();
        task(index);
        lock.lock();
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

} // namespace lumvex
