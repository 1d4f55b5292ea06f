#include "platform/qt/ThreadPost.h"

#include <QMetaObject>
#include <QObject>

#include <memory>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define KV_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KV_THREAD_SANITIZER 1
#endif
#endif

#ifdef KV_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace kv::platform {

namespace {

using Call = std::function<void()>;

// What one side did before Handed(call) happens before what the other side
// does after Taken(call): the call's own heap object marks the hand-over.
void Handed([[maybe_unused]] Call* call)
{
#ifdef KV_THREAD_SANITIZER
    __tsan_release(call);
#endif
}

void Taken([[maybe_unused]] Call* call)
{
#ifdef KV_THREAD_SANITIZER
    __tsan_acquire(call);
#endif
}

}  // namespace

void PostToThreadOf(QObject* receiver, std::function<void()> call)
{
    auto task = std::make_shared<Call>(std::move(call));
    Handed(task.get());
    QMetaObject::invokeMethod(
        receiver,
        [task] {
            Taken(task.get());
            (*task)();
        },
        Qt::QueuedConnection);
}

void RunOnThreadOfAndWait(QObject* receiver, std::function<void()> call)
{
    auto task = std::make_shared<Call>(std::move(call));
    Handed(task.get());
    QMetaObject::invokeMethod(
        receiver,
        [task] {
            Taken(task.get());
            (*task)();
            Handed(task.get());
        },
        Qt::BlockingQueuedConnection);
    Taken(task.get());
}

}  // namespace kv::platform
