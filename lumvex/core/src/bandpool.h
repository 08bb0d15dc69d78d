// A few worker threads that draw parts of one frame beside the thread that asks for it. They are
// started once and sleep on a condition variable between frames, so an idle view costs nothing.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace lumvex {

class BandPool {
public:
    // `threads` counts the calling thread too: a pool of 1 starts no worker.
    explicit BandPool(int threads);
    ~BandPool();
    BandPool(const BandPool&) = delete;
    BandPool& operator=(const BandPool&) = delete;

    int threads() const { return int(workers_.size()) + 1; }

    // Runs task(0) ... task(count - 1), each once, on the workers and the calling thread, and
    // returns when every one of them has finished. Tasks are handed out in order to whichever
    // thread is free first. The first exception a task throws is thrown again here, once all
    // have finished.
    void run(int count, const std::function<void(int)>& task);

private:
    void work();
    // Runs the current job's tasks until none is left to hand out; called and returns with
    // `lock` held.
    void drain(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable wake_; // a new job, or the pool stopping
    std::condition_variable done_; // the last worker left the current job
    const std::function<void(int)>* task_ = nullptr;
    int count_ = 0;
    int next_ = 0;     // the next task to hand out
    int finished_ = 0; // tasks of the current job done
    std::exception_ptr failure_; // the first a task of the current job threw
    std::uint64_t job_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// Moves the borders between a frame's bands so that each takes about as long as the others
// next time, from how long each took this time, its cost taken as spread evenly over its rows.
// `rows` holds each band's first row and, last, the frame's height; `seconds` one time per
// band. Writes the new borders, in the same form, to `balanced`, each band one row at least.
// The borders move halfway to where the times put them, so that one band held up once (the
// thread was taken off its core) does not throw them about.
void balanceBands(std::span<const int> rows, std::span<const double> seconds, std::span<int> balanced);

} // namespace lumvex
