#include "Dialogs/WindowWorkers.h"

#include <QMetaObject>
#include <QObject>

CKVWindowWorkers::CKVWindowWorkers(QObject* window)
    : CKVWorkerOwner([window](std::function<void()> call) {
          // The owner joins its workers before the window goes, so the
          // window is there to take the call.
          QMetaObject::invokeMethod(window, std::move(call), Qt::QueuedConnection);
      })
{
}
