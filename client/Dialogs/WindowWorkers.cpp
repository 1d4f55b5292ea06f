#include "Dialogs/WindowWorkers.h"

#include "platform/qt/ThreadPost.h"

CKVWindowWorkers::CKVWindowWorkers(QObject* window)
    : CKVWorkerOwner([window](std::function<void()> call) {
          // The owner joins its workers before the window goes, so the
          // window is there to take the call.
          kv::platform::PostToThreadOf(window, std::move(call));
      })
{
}
