/*
 * Runs each work on its own thread and brings its end back by a posted call, in which Finish joins
 * the thread, removes the entry and runs done. The list of workers needs no lock because it
 * changes only on the window's thread; the worker thread just passes on a pointer to its entry,
 * which stays valid in a std::list while others come and go.
 */
#include "Dialogs/model/WorkerOwner.h"

#include <exception>
#include <string>

#include "Logger.h"
#include "SQLiteCpp/Exception.h"
#include "shared/TextConv.h"

CKVWorkerOwner::CKVWorkerOwner(Post post) : m_post(std::move(post)) {}

CKVWorkerOwner::~CKVWorkerOwner()
{
    Stop();
}

void CKVWorkerOwner::Run(std::function<void()> work, std::function<void()> done, std::function<void()> cancel)
{
    if (m_stop)
        return;
    Worker& worker = m_workers.emplace_back();
    worker.done = std::move(done);
    worker.cancel = std::move(cancel);
    Worker* const self = &worker;
    // The lambda holds its own share of the alive flag, because the posted call may run after this
    // owner is gone and must check before it touches a member.
    worker.thread = std::thread([this, self, work = std::move(work), alive = m_alive] {
        // Nothing the work throws may end the program.
        try {
            work();
        } catch (const SQLite::ExceptionThrow& error) {
            CLogger::Error("A window's work failed: " + Utf8ToAnsi(error.what()));
        } catch (const std::exception& error) {
            CLogger::Error(std::string("A window's work failed: ") + error.what());
        } catch (...) {
            CLogger::Error("A window's work failed");
        }
        m_post([this, self, alive] {
            if (*alive)
                Finish(self);
        });
    });
}

void CKVWorkerOwner::Finish(Worker* worker)
{
    for (auto it = m_workers.begin(); it != m_workers.end(); ++it) {
        if (&*it != worker)
            continue;
        // The thread has posted this call as its last act.
        if (it->thread.joinable())
            it->thread.join();
        // Taken out before the erase destroys it; done runs last, when IsRunning no longer counts
        // this work, and may itself call Run.
        std::function<void()> done = std::move(it->done);
        m_workers.erase(it);
        if (done)
            done();
        return;
    }
}

void CKVWorkerOwner::Stop()
{
    m_stop = true;
    *m_alive = false;
    // Every cancel goes out before the first join, so the works can wind down side by side.
    for (Worker& worker : m_workers) {
        if (worker.cancel)
            worker.cancel();
    }
    for (Worker& worker : m_workers) {
        if (worker.thread.joinable())
            worker.thread.join();
    }
    m_workers.clear();
}

void CKVWorkerOwner::Join()
{
    for (Worker& worker : m_workers) {
        if (worker.thread.joinable())
            worker.thread.join();
    }
}
