// Qt's own texts come in Russian once the program loads Qt's catalogue.
#include "platform/qt/QtTranslations.h"

#include <gtest/gtest.h>

#include <QAbstractFileIconProvider>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTranslator>

#include "support/TempDir.h"
#include "support/Threads.h"

#include <utility>
#include <vector>

namespace {

void RemoveTranslators(QApplication& app)
{
    for (QTranslator* translator : app.findChildren<QTranslator*>()) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
}

TEST(QtTranslations, TheStandardButtonsSpeakRussian)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    ASSERT_TRUE(kv::platform::InstallQtTranslations(*app));

    QDialogButtonBox box(QDialogButtonBox::Yes | QDialogButtonBox::No | QDialogButtonBox::Cancel);
    EXPECT_EQ(box.button(QDialogButtonBox::Yes)->text().remove(QLatin1Char('&')), QStringLiteral("Да"));
    EXPECT_EQ(box.button(QDialogButtonBox::No)->text().remove(QLatin1Char('&')), QStringLiteral("Нет"));
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text().remove(QLatin1Char('&')), QStringLiteral("Отмена"));

    // Nothing stays behind for the next test.
    RemoveTranslators(*app);
}

// The file dialog's type column: Qt 6 names a folder in a context that
// Debian's Russian catalogue does not cover.
TEST(QtTranslations, TheFileDialogNamesFoldersAndDrivesInRussian)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    ASSERT_TRUE(kv::platform::InstallQtTranslations(*app));

    kv::test::TempDir dir;
    QAbstractFileIconProvider icons;
    EXPECT_EQ(icons.type(QFileInfo(QString::fromStdString(dir.path().string()))), QStringLiteral("Папка"));
    EXPECT_EQ(icons.type(QFileInfo(QStringLiteral("/"))), QStringLiteral("Диск"));
    // The dialog's own texts are still the catalogue's; other contexts are left alone.
    EXPECT_EQ(QCoreApplication::translate("QFileSystemModel", "Type", "All other platforms"), QStringLiteral("Тип"));
    EXPECT_EQ(QCoreApplication::translate("QAbstractFileIconProvider", "no such text"), QStringLiteral("no such text"));

    RemoveTranslators(*app);
    EXPECT_EQ(icons.type(QFileInfo(QString::fromStdString(dir.path().string()))), QStringLiteral("Folder"));
}

// The file dialog's dates: Qt's system locale writes them in Russian in
// whatever language the desktop runs, and the environment the program hands
// on is the one it was given.
TEST(QtTranslations, DatesAreWrittenTheRussianWayWhateverTheDesktopsLanguage)
{
    const struct {
        const char* name;
        std::vector<std::pair<QString, QString>> environment;
        QString allAfter;
    } cases[] = {
        {"no locale", {}, QStringLiteral("-")},
        {"an English desktop", {{QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8")}}, QStringLiteral("-")},
        {"LC_TIME of its own",
         {{QStringLiteral("LANG"), QStringLiteral("C.UTF-8")}, {QStringLiteral("LC_TIME"), QStringLiteral("en_GB.UTF-8")}},
         QStringLiteral("-")},
        {"LC_ALL over everything", {{QStringLiteral("LC_ALL"), QStringLiteral("C")}}, QStringLiteral("C")},
    };
    // The probes are forked from this process: no thread may run beside the
    // test's own (no test before it may leave one).
    ASSERT_TRUE(kv::test::NoThreadIsLeft()) << kv::test::ThreadsOfThisProcess() << " threads run";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"LANG", "LC_ALL", "LC_TIME", "LANGUAGE"})
            environment.remove(QString::fromLatin1(name));
        QString timeBefore = QStringLiteral("-");
        for (const auto& [name, value] : c.environment) {
            environment.insert(name, value);
            if (name == QStringLiteral("LC_TIME"))
                timeBefore = value;
        }
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess probe;
        probe.setProcessEnvironment(environment);
        probe.start(QStringLiteral(KV_LOCALE_PROBE), {});
        ASSERT_TRUE(probe.waitForFinished(60000));
        ASSERT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
        const QStringList lines = QString::fromUtf8(probe.readAllStandardOutput()).split(QLatin1Char('\n'));
        ASSERT_GE(lines.size(), 4);
        EXPECT_EQ(lines[0], QStringLiteral("17.12.2026 10:05"));
        EXPECT_EQ(lines[1], timeBefore);
        EXPECT_EQ(lines[2], c.allAfter);
        EXPECT_EQ(lines[3], QStringLiteral("C"));
    }
}

}  // namespace
