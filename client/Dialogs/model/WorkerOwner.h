// The owner of a window's workers. Each work runs on a thread this object
// owns; its end is handed back to the window's thread through `post`. The
// window stops the owner (Stop, or the destructor) before anything a worker
// uses goes: the stop flag is raised, the cancel of each running work is
// called and every thread is joined. So no worker outlives its window, and
// the program's teardown never runs under one.
//
// Every call but StopFlag's reading comes on the window's thread.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <thread>

class CKVWorkerOwner {
public:
    // Queues a call to the window's thread (never runs it at once).
    using Post = std::function<void(std::function<void()> call)>;

    explicit CKVWorkerOwner(Post post);
    ~CKVWorkerOwner();
    CKVWorkerOwner(const CKVWorkerOwner&) = delete;
    CKVWorkerOwner& operator=(const CKVWorkerOwner&) = delete;

    // Runs `work` on a thread of its own, then `done` on the window's thread
    // unless the owner has stopped by then. An exception of `work` is logged
    // and `done` runs all the same. `cancel` (may be empty) is called by Stop
    // while the work runs, before the join. After Stop nothing runs.
    void Run(std::function<void()> work, std::function<void()> done, std::function<void()> cancel = {});

    // Raised by Stop. A work gives it to its own HTTP clients
    // (CurlWrapper::m_Abort), so their transfers end at once.
    const std::atomic<bool>& StopFlag() const { return m_stop; }
    bool Stopping() const { return m_stop.load(); }

    // A work has not handed its end back yet.
    bool IsRunning() const { return !m_workers.empty(); }

    // For good: raises the stop flag, cancels the running works and joins
    // every thread; ends not yet run are dropped (on this thread).
    void Stop();

    // Waits for every work's thread to end, without a stop: their ends stay
    // queued and run as usual (tests, a window that waits for its runs).
    void Join();

private:
    struct Worker {
        std::thread thread;
        std::function<void()> done;
        std::function<void()> cancel;
    };
    void Finish(Worker* worker);

    Post m_post;
    std::atomic<bool> m_stop{false};
    std::list<Worker> m_workers;
    // Whether a queued end still finds this owner (read on the window's thread).
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
