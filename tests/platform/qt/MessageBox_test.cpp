// The message box as the program shows it: a long run of characters without
// a blank (a key or an address in a message of the portal) wraps inside the
// box instead of making it as wide as the screen.
#include "platform/qt/QtDesktop.h"
#include "platform/MessageBox.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QScrollArea>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>
#include <QProcess>
#include <QTest>

#include <filesystem>

#include "support/TempDir.h"
#include "support/VirtualXServer.h"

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

size_t Breaks(const std::wstring& text)
{
    return static_cast<size_t>(std::count(text.begin(), text.end(), L'\u200B'));
}

// What is copied from the box's text (selected and Ctrl+C, or put on the
// clipboard by the label) holds no character the box added, also when the
// text holds a U+200B of its own, which stays; a copy of another text is
// left as it is.
TEST(MessageBox, ACopyHoldsTheTextsOwnBreaksOnly)
{
    const std::wstring run(150, L'a');
    const struct {
        const char* name;
        std::wstring text;
    } texts[] = {
        {"no break of its own", L"Адрес: https://portal.example/" + run + L"/Login"},
        {"a break of its own", L"Адрес: https://portal.example/" + run + L"\u200B/" + run + L"/Login"},
    };
    QClipboard* clipboard = QGuiApplication::clipboard();
    for (const auto& t : texts) {
        SCOPED_TRACE(t.name);
        MessageBoxRequest request;
        request.text = t.text;
        request.caption = L"Kolvane";
        QMessageBox box;
        kv::platform::PrepareMessageBox(box, request);
        box.show();
        QApplication::processEvents();
        auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        ASSERT_NE(label, nullptr);
        ASSERT_GT(Breaks(label->text().toStdWString()), Breaks(t.text));  // drawn with breaks added

        // The whole text selected and copied with Ctrl+C.
        clipboard->clear();
        label->setSelection(0, static_cast<int>(label->text().size()));
        QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
        QApplication::processEvents();
        EXPECT_EQ(clipboard->text().toStdWString(), t.text);

        // A part of it: from "https" to the end.
        const QString shown = label->text();
        clipboard->setText(shown.mid(shown.indexOf(QStringLiteral("https"))));
        QApplication::processEvents();
        EXPECT_EQ(clipboard->text().toStdWString(), t.text.substr(t.text.find(L"https")));

        clipboard->setText(QStringLiteral("x\u200By"));
        QApplication::processEvents();
        EXPECT_EQ(clipboard->text().toStdWString(), L"x\u200By");
    }
    // The mapping itself on the edges: a text the box adds nothing to, a
    // part holding an own break between two added ones, the whole box as
    // a copy of it names it, a copy of no part of it.
    using kv::platform::WithoutAddedBreaks;
    EXPECT_EQ(WithoutAddedBreaks(L"a\u200Bb", L"a\u200Bb"), L"a\u200Bb");
    EXPECT_EQ(WithoutAddedBreaks(L"zzz\u200Bzzz", L"z\u200Bz\u200Bzz\u200Bz", 2), L"zz\u200Bzzz");
    EXPECT_EQ(WithoutAddedBreaks(L"zzz", L"Kolvane\nzz\u200Bz\nOK", 2), L"Kolvane\nzzz\nOK");
    EXPECT_EQ(WithoutAddedBreaks(L"zzz", L"q", 2), L"q");
}

// A part selected in the label that reads the same at two places of the box,
// once with a break the box added and once with the text's own: the copy is
// mended by the place selected, so the own break stays.
TEST(MessageBox, ACopyOfAPartShownTwiceKeepsTheOwnBreakOfThePlaceSelected)
{
    const std::wstring run(60, L'a');
    const std::wstring own = run + L"\u200Ba";
    MessageBoxRequest request;
    request.text = run + L"a " + own;  // shown: run, added break, "a", " ", run, own break, "a"
    request.caption = L"Kolvane";
    QMessageBox box;
    kv::platform::PrepareMessageBox(box, request);
    box.show();
    QApplication::processEvents();
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);
    const QString shown = label->text();
    const int second = shown.lastIndexOf(QString::fromStdWString(own));
    ASSERT_GT(second, 0);
    ASSERT_EQ(shown.indexOf(QString::fromStdWString(own)), 0);  // the same characters at the start
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    label->setSelection(second, static_cast<int>(own.size()));
    QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_EQ(clipboard->text().toStdWString(), own);
}

// A text selected with the mouse goes into the X11 selection (pasted by a
// middle click) without the characters the box added; its own U+200B
// stays. Under an X server of the test's own, as the program runs.
TEST(MessageBox, TheMouseSelectionHoldsTheTextsOwnBreaksOnly)
{
    if (kv::test::VirtualXServer::Program().empty())
        GTEST_SKIP() << "no Xvfb";
    kv::test::TempDir dir;
    kv::test::VirtualXServer x;
    ASSERT_TRUE(x.Start(dir.path() / "xvfb.txt", kv::test::VirtualXServer::eReset::Never, "800x600x24"));
    const std::string run(150, 'a');
    const std::vector<std::string> texts = {
        "https://portal.example/" + run + "/Login",
        "https://portal.example/" + run + "\u200B/" + run + "/Login",
    };
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(x.Display()));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    probe.setProcessEnvironment(environment);
    QStringList arguments;
    for (const std::string& text : texts)
        arguments << QString::fromStdString(text);
    probe.start(QStringLiteral(KV_BOX_SELECTION_PROBE), arguments);
    ASSERT_TRUE(probe.waitForFinished(60000));
    ASSERT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    const QStringList lines = QString::fromUtf8(probe.readAllStandardOutput()).split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 3);
    if (lines[0] != QStringLiteral("supported"))
        GTEST_SKIP() << "the X server gives no selection";
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        std::string expected = texts[i];
        for (size_t at = expected.find("\u200B"); at != std::string::npos; at = expected.find("\u200B", at))
            expected.replace(at, std::string("\u200B").size(), "<ZWSP>");
        EXPECT_EQ(lines[static_cast<int>(i) + 1].toStdString(), expected);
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

// Whatever the length of a text of words, the box shown either keeps its
// label within half the screen or scrolls a label that needs it: the check
// measures the text at the width the label has in the box (less than the
// box's, by the icon and the margins).
TEST(MessageBox, ATextTallerThanHalfTheScreenAtTheLabelsWidthScrolls)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const int tallest = screen.height() / 2;
    int scrolled = 0, kept = 0;
    for (int words = 20; words <= 500; words += 24) {
        SCOPED_TRACE(words);
        std::wstring text;
        for (int i = 0; i < words; ++i)
            text += L"слово" + std::to_wstring(i % 10) + L" ";
        MessageBoxRequest request;
        request.text = text;
        request.caption = L"Kolvane";
        request.icon = kv::platform::eMessageIcon::Error;
        QMessageBox box;
        kv::platform::PrepareMessageBox(box, request);
        box.show();
        QApplication::processEvents();
        auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        ASSERT_NE(label, nullptr);
        auto* scroll = box.findChild<QScrollArea*>(QStringLiteral("message-scroll"));
        EXPECT_LE(box.frameGeometry().height(), screen.height());
        if (scroll) {
            ++scrolled;
        } else {
            ++kept;
            EXPECT_LE(label->height(), tallest) << "the box is " << box.height() << " px tall";
        }
    }
    EXPECT_GT(scrolled, 0);
    EXPECT_GT(kept, 0);
}

// A scrolled box has the keyboard in its text: the keys scroll it, Enter
// still answers the box with its button.
TEST(MessageBox, AScrolledBoxScrollsWithTheKeyboard)
{
    std::wstring text;
    for (int i = 1; i <= 60; ++i)
        text += L"Строка " + std::to_wstring(i) + L"\n";
    MessageBoxRequest request;
    request.text = text;
    request.caption = L"Kolvane";
    QMessageBox box;
    kv::platform::PrepareMessageBox(box, request);
    box.show();
    QApplication::processEvents();
    auto* scroll = box.findChild<QScrollArea*>(QStringLiteral("message-scroll"));
    ASSERT_NE(scroll, nullptr);
    QScrollBar* bar = scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    QWidget* keys = box.focusWidget();
    ASSERT_NE(keys, nullptr);
    const struct {
        const char* name;
        Qt::Key key;
        bool (*moved)(int before, int after);
    } cases[] = {
        {"Down", Qt::Key_Down, [](int b, int a) { return a > b; }},
        {"Page Down", Qt::Key_PageDown, [](int b, int a) { return a > b; }},
        {"Up", Qt::Key_Up, [](int b, int a) { return a < b; }},
        {"Page Up", Qt::Key_PageUp, [](int b, int a) { return a < b; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = bar->value();
        QTest::keyClick(keys, c.key);
        EXPECT_TRUE(c.moved(before, bar->value())) << before << " -> " << bar->value();
    }
    QTest::keyClick(keys, Qt::Key_Return);
    EXPECT_FALSE(box.isVisible());
    EXPECT_EQ(box.result(), QMessageBox::Ok);
}

}  // namespace
