/*
 * Answers tooltip requests for a window: an event filter intercepts the tooltip event, reads the
 * number in the widget's object name as its control id and shows text built for that id. Only the
 * flame icon's id has a description, which turns the tip into a small table with the picture
 * beside it.
 */
#include "Dialogs/MainDlgToolTip.h"

#include <QBuffer>
#include <QHelpEvent>
#include <QToolTip>
#include <QWidget>

void CMainDlgToolTipCtrl::Watch(QWidget* widget)
{
    widget->installEventFilter(this);
    // findChildren sees the widgets that exist now; a child created later is not served until
    // Watch runs again.
    for (QWidget* child : widget->findChildren<QWidget*>())
        child->installEventFilter(this);
}

QString CMainDlgToolTipCtrl::Description(int controlId)
{
    if (controlId == kFlameIconId)
        return QStringLiteral("Нажмите на иконку чтобы открыть форму \"Накоплений\"");
    return {};
}

QString CMainDlgToolTipCtrl::TipHtml(int controlId, const QString& title) const
{
    const QString description = Description(controlId);
    if (description.isEmpty())
        return title.toHtmlEscaped();
    QString icon;
    if (controlId == kFlameIconId && !m_flame.isNull()) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // The HTML cannot refer to a pixmap in memory, so the picture is embedded as base64 PNG
        // data.
        m_flame.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation).save(&buffer, "PNG");
        icon = QStringLiteral("<td><img width=\"32\" height=\"32\" src=\"data:image/png;base64,%1\"/></td>")
                   .arg(QString::fromLatin1(png.toBase64()));
    }
    return QStringLiteral("<table><tr>%1<td><b>%2</b><br/>%3</td></tr></table>")
        .arg(icon, title.toHtmlEscaped(), description.toHtmlEscaped());
}

bool CMainDlgToolTipCtrl::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::ToolTip)
        return QObject::eventFilter(watched, event);
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->toolTip().isEmpty())
        return QObject::eventFilter(watched, event);
    bool isNumber = false;
    const int id = widget->objectName().toInt(&isNumber);
    // A name that is no number, such as "busy", gives id 0, which has no description.
    m_shownId = isNumber ? id : 0;
    QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), TipHtml(m_shownId, widget->toolTip()), widget);
    // True keeps the widget from handling the event and showing its own tip as well.
    return true;
}
