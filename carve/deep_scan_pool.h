#pragma once
// Threads for the fragment search's checks. Each combination of pieces is
// checked from the file's first byte on, independently of the others, so
// a batch of them runs at once; the search then reads the verdicts in the
// order it made them, and finds what a one-at-a-time search would find.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class CheckPool {
public:
    // `threads` workers besides the calling thread (0: the caller alone).
    explicit CheckPool(int threads);
    ~CheckPool();
    CheckPool(const CheckPool&) = delete;
    CheckPool& operator=(const CheckPool&) = delete;

    int width() const { return static_cast<int>(workers_.size()) + 1; }

    // Runs job(i) for every i in [0, count), on the workers and the calling
    // thread; returns when every one has run.
    void run(std::size_t count, const std::function<void(std::size_t)>& job);

private:
    void work();
    bool takeOne();

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(std::size_t)>* job_ = nullptr;
    std::size_t count_ = 0;
    std::size_t next_ = 0;
    std::size_t finished_ = 0;
    std::size_t generation_ = 0;
    bool quit_ = false;
};
