// Combo boxes, spin boxes and date fields take the mouse wheel only while
// they have the keyboard focus: a wheel turned over one that has not goes
// to its parent (a scrolled page scrolls on) and changes nothing. They take
// the focus by click or Tab, not by the wheel. Installed once on the
// application; it covers every window made afterwards.
#pragma once

#include <QObject>

class QCoreApplication;

namespace kv::platform {

class CWheelGuard : public QObject {
public:
    explicit CWheelGuard(QObject* parent = nullptr) : QObject(parent) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Installs the guard on the application (once; a second call does nothing).
void InstallWheelGuard(QCoreApplication* application);

}  // namespace kv::platform
