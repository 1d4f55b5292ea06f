// The message box as the program shows it: a long run of characters without
// a blank (a key or an address in a message of the portal) wraps inside the
// box instead of making it as wide as the screen.
#include "platform/qt/QtDesktop.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

namespace {

using kv::platform::MessageBoxRequest;

TEST(MessageBox, ALongRunWithoutBlanksWrapsWithinTheScreen)
{
    const int screen = QGuiApplication::primaryScreen()->availableGeometry().width();
    const struct {
        const char* name;
        std::wstring text;
    } cases[] = {
        {"one run", std::wstring(1000, L'я')},
        {"a run after words", L"Ошибка ключа: " + std::wstring(400, L'x') + L" не найден."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MessageBoxRequest request;
        request.text = c.text;
        request.caption = L"Kolvane";
        QMessageBox box;
        kv::platform::PrepareMessageBox(box, request);
        box.show();
        QApplication::processEvents();
        // The box keeps to its usual width (Qt's own bound for a text it
        // cannot break is the whole width of a small screen).
        EXPECT_LT(box.width(), screen * 3 / 4);
        // Every character is shown; only break opportunities were added.
        QString shown = box.text();
        shown.remove(QChar(0x200B));
        EXPECT_EQ(shown.toStdWString(), c.text);
    }
    // What was asked stays as it is: the caller's text is logged or stored.
    EXPECT_EQ(kv::platform::WithBreakOpportunities(L"a b"), L"a b");
    EXPECT_EQ(kv::platform::WithBreakOpportunities(std::wstring(3, L'z'), 2), L"zz\u200Bz");
}

}  // namespace
