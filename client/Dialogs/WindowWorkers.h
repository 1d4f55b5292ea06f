// The worker owner of a Qt window: the ends of its works are queued to the
// window. A window holds one, runs every worker through it and stops it
// first thing in its destructor.
#pragma once

#include "Dialogs/model/WorkerOwner.h"

class QObject;

class CKVWindowWorkers : public CKVWorkerOwner {
public:
    // The window must outlive the owner (a member of the window does).
    explicit CKVWindowWorkers(QObject* window);
};
