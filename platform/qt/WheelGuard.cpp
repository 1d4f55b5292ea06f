/*
 * An event filter on the application sees its widgets' events before they do and acts on two kinds
 * for guarded controls. Polish, sent before a widget is first shown, takes away focus by wheel;
 * Wheel over a control without focus is consumed and re-sent to its parents.
 */
#include "platform/qt/WheelGuard.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QWheelEvent>
#include <QWidget>

namespace kv::platform {

namespace {

// QAbstractSpinBox covers date and time fields too, since QDateTimeEdit derives from it.
bool Guarded(const QObject* object)
{
    return qobject_cast<const QComboBox*>(object) != nullptr || qobject_cast<const QAbstractSpinBox*>(object) != nullptr;
}

}  // namespace

bool CWheelGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Polish && Guarded(watched)) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->focusPolicy() == Qt::WheelFocus)
            widget->setFocusPolicy(Qt::StrongFocus);
        return false;
    }
    if (event->type() != QEvent::Wheel || !Guarded(watched))
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->hasFocus())
        return false;
    // The parents get the wheel as if the control were not there, the
    // nearest first, until one takes it (a wheel sent from here does not
    // travel up by itself).
    auto* wheel = static_cast<QWheelEvent*>(event);
    for (QWidget* parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
        QWheelEvent copy(parent->mapFromGlobal(wheel->globalPosition()), wheel->globalPosition(), wheel->pixelDelta(),
                         wheel->angleDelta(), wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted(),
                         wheel->source());
        // A new event starts out accepted; with the flag cleared first, it tells after the send
        // whether the parent took the wheel.
        copy.ignore();
        QCoreApplication::sendEvent(parent, &copy);
        // The walk ends at the window, so a dialog's wheel does not reach the window behind it.
        if (copy.isAccepted() || parent->isWindow())
            break;
    }
    return true;
}

void InstallWheelGuard(QCoreApplication* application)
{
    const QString name = QStringLiteral("kvWheelGuard");
    // The name marks a guard already installed.
    if (!application || application->findChild<QObject*>(name, Qt::FindDirectChildrenOnly))
        return;
    auto* guard = new CWheelGuard(application);
    guard->setObjectName(name);
    application->installEventFilter(guard);
}

}  // namespace kv::platform
