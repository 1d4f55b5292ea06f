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

// What one side did before Handed(mark) happens before what the other side
// does after Taken(mark).
void Handed([[maybe_unused]] const void* mark)
{
#ifdef KV_THREAD_SANITIZER
    __tsan_release(const_cast<void*>(mark));
#endif
}

void Taken([[maybe_unused]] const void* mark)
{
#ifdef KV_THREAD_SANITIZER
    __tsan_acquire(const_cast<void*>(mark));
#endif
}

// The functor posted: Qt moves it into an object of its own after the
// poster made it, and whichever thread drops the last reference to that
// object frees it. The functor's own address marks the hand-overs (read
// before anything in it is): each move marks it once the call is in place,
// the call takes it and marks it again when done, and the functor's end
// takes what the other side did with it.
class PostedCall {
public:
    explicit PostedCall(Call call) : m_call(std::make_shared<Call>(std::move(call))) {}
    PostedCall(const PostedCall& other) : m_call(other.m_call) { Handed(this); }
    PostedCall(PostedCall&& other) noexcept : m_call(std::move(other.m_call)) { Handed(this); }
    PostedCall& operator=(const PostedCall&) = delete;
    ~PostedCall() { Taken(this); }

    void operator()() const
    {
        Taken(this);
        (*m_call)();
        Handed(this);
    }

private:
    std::shared_ptr<Call> m_call;
};

}  // namespace

void PostToThreadOf(QObject* receiver, std::function<void()> call)
{
    QMetaObject::invokeMethod(receiver, PostedCall(std::move(call)), Qt::QueuedConnection);
}

void RunOnThreadOfAndWait(QObject* receiver, std::function<void()> call)
{
    // What the call did happens before the caller goes on: the caller's
    // functor ends after the call has run.
    QMetaObject::invokeMethod(receiver, PostedCall(std::move(call)), Qt::BlockingQueuedConnection);
}

}  // namespace kv::platform
