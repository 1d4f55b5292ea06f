// Starts a Qt application as the program does and prints, one a line, how
// Qt's system locale writes a date and time in its short form (the file
// dialog's form), then LC_TIME and LC_ALL of the environment afterwards
// ("-" when not set) and the C library's locale of numbers.
#include <QApplication>
#include <QDateTime>
#include <QLocale>

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "platform/qt/QtTranslations.h"

int main(int argc, char** argv)
{
    kv::platform::CRussianLocaleScope russian;
    QApplication app(argc, argv);
    russian.Restore();
    const QDateTime when(QDate(2026, 12, 17), QTime(10, 5));
    std::printf("%s\n", QLocale::system().toString(when, QLocale::ShortFormat).toUtf8().constData());
    for (const char* name : {"LC_TIME", "LC_ALL"}) {
        const char* value = std::getenv(name);
        std::printf("%s\n", value ? value : "-");
    }
    std::printf("%s\n", std::setlocale(LC_NUMERIC, nullptr));
    return 0;
}
