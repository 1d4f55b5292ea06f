// Qt's own texts come in Russian once the program loads Qt's catalogue.
#include "platform/qt/QtTranslations.h"

#include <gtest/gtest.h>

#include <QAbstractFileIconProvider>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QPushButton>
#include <QTranslator>

#include "support/TempDir.h"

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

}  // namespace
