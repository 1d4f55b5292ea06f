// Shows a message box as the program does, selects its whole text with the
// mouse and prints what the selection then holds (the X11 selection that a
// middle click pastes): a line "supported" or "unsupported", then for each
// text of the box one line with its selection, UTF-8, U+200B written as
// "<ZWSP>".
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QWindow>

#include <cstdio>
#include <string>

#include "platform/MessageBox.h"
#include "platform/qt/QtDesktop.h"

namespace {

void Mouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
{
    const QPointF local(at);
    QMouseEvent event(type, local, target->mapToGlobal(local), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

std::string Shown(const QString& text)
{
    QString marked = text;
    marked.replace(QChar(0x200B), QStringLiteral("<ZWSP>"));
    return marked.toStdString();
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QClipboard* clipboard = QGuiApplication::clipboard();
    std::printf("%s\n", clipboard->supportsSelection() ? "supported" : "unsupported");
    for (int i = 1; i < argc; ++i) {
        kv::platform::MessageBoxRequest request;
        request.text = QString::fromUtf8(argv[i]).toStdWString();
        request.caption = L"Kolvane";
        QMessageBox box;
        kv::platform::PrepareMessageBox(box, request);
        box.show();
        QElapsedTimer waited;
        waited.start();
        while (!(box.windowHandle() && box.windowHandle()->isExposed()) && waited.elapsed() < 10000)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        if (!label)
            return 2;
        Mouse(label, QEvent::MouseButtonPress, QPoint(1, 1), Qt::LeftButton);
        Mouse(label, QEvent::MouseMove, QPoint(label->width() - 1, label->height() - 1), Qt::LeftButton);
        Mouse(label, QEvent::MouseButtonRelease, QPoint(label->width() - 1, label->height() - 1), Qt::NoButton);
        QApplication::processEvents();
        std::printf("%s\n", Shown(clipboard->text(QClipboard::Selection)).c_str());
        box.hide();
    }
    return 0;
}
