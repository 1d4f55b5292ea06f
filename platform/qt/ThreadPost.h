// Calls handed to the thread of a Qt object (a window's, the UI thread) from
// another thread. Every such hand-over goes through here: Qt's event queue
// orders the call after what the poster did, but Debian's Qt is not built
// with ThreadSanitizer, which then cannot see that order. In ThreadSanitizer
// builds the hand-over is marked for it; otherwise these are plain posts.
#pragma once

#include <functional>

class QObject;

namespace kv::platform {

// Queues call to receiver's thread. A call still queued when receiver is
// destroyed is dropped with it.
void PostToThreadOf(QObject* receiver, std::function<void()> call);

// Runs call on receiver's thread and waits until it has run; never called
// on that thread (it would wait for itself).
void RunOnThreadOfAndWait(QObject* receiver, std::function<void()> call);

}  // namespace kv::platform
