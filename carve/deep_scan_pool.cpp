/*
 * Spreads a batch of numbered jobs over threads that sleep between batches; the caller of run
 * takes jobs too, so it works even with no threads. The state holds one batch, so calls of run
 * must not overlap.
 */
#include "carve/deep_scan_pool.h"

CheckPool::CheckPool(int threads) {
    for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

CheckPool::~CheckPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
}

// Runs the next job of the batch, if one is left; false when none is.
bool CheckPool::takeOne() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!job_ || next_ >= count_) return false;
    const std::size_t i = next_++;
    // Stays valid unlocked: run waits until this job is counted in finished_.
    const std::function<void(std::size_t)>& job = *job_;
    lock.unlock();
    job(i);
    lock.lock();
    if (++finished_ == count_) done_.notify_all();
    return true;
}

void CheckPool::work() {
    std::size_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Comparing generations lets a worker that was busy during notify_all still notice the
            // new batch.
            wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
            if (quit_) return;
            seen = generation_;
        }
        while (takeOne()) {
        }
    }
}

void CheckPool::run(std::size_t count, const std::function<void(std::size_t)>& job) {
    if (count == 0) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job_ = &job;
        count_ = count;
        next_ = 0;
        finished_ = 0;
        ++generation_;
    }
    wake_.notify_all();
    while (takeOne()) {
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // Indices run out before the work does: workers may still be inside their last jobs.
    done_.wait(lock, [&] { return finished_ == count_; });
    job_ = nullptr;
}
