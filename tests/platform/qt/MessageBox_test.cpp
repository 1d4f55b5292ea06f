// The message box as the program shows it: a long run of characters without
// a blank (a key or an address in a message of the portal) wraps inside the
// box instead of making it as wide as the screen.
#include "platform/qt/QtDesktop.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QScrollArea>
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

// The break characters are only drawn: a selection copied from the box is
// the text as it was asked; a copy of something else keeps its characters.
TEST(MessageBox, ACopiedSelectionHoldsNoBreakCharacters)
{
    const std::wstring address = L"https://portal.example/" + std::wstring(150, L'a') + L"/Login";
    MessageBoxRequest request;
    request.text = L"Адрес: " + address;
    request.caption = L"Kolvane";
    QMessageBox box;
    kv::platform::PrepareMessageBox(box, request);
    box.show();
    QApplication::processEvents();
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);
    ASSERT_TRUE(label->text().contains(QChar(0x200B)));  // drawn with breaks
    QClipboard* clipboard = QGuiApplication::clipboard();
    const struct {
        const char* name;
        QString copied;
        std::wstring kept;
    } cases[] = {
        {"the whole text", label->text(), request.text},
        {"the address", label->text().mid(7), address},
        {"another text", QStringLiteral("x​y"), L"x​y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clipboard->setText(c.copied);
        QApplication::processEvents();
        EXPECT_EQ(clipboard->text().toStdWString(), c.kept);
    }
}

// A text taller than the screen allows scrolls inside the box: the box and
// its button stay on the screen; every line is there to scroll to.
TEST(MessageBox, ATallTextScrollsWithinTheScreen)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    std::wstring text;
    for (int i = 1; i <= 60; ++i)
        text += L"Строка " + std::to_wstring(i) + L"\n";
    const struct {
        const char* name;
        std::wstring text;
        bool scrolls;
    } cases[] = {
        {"60 short lines", text, true},
        {"three lines", L"Один\nДва\nТри", false},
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
        EXPECT_LE(box.frameGeometry().height(), screen.height());
        const auto buttons = box.buttons();
        ASSERT_EQ(buttons.size(), 1);
        EXPECT_LE(buttons[0]->geometry().bottom(), box.height());
        EXPECT_EQ(box.findChild<QScrollArea*>(QStringLiteral("message-scroll")) != nullptr, c.scrolls);
        EXPECT_EQ(box.text().toStdWString(), c.text);
    }
}

}  // namespace
