#include "platform/qt/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <clocale>
#include <cstdlib>
#include <cstring>

namespace kv::platform {

namespace {

// Qt 6 asks for the file dialog's type names ("Folder", "Drive", "%1 File")
// in the context QAbstractFileIconProvider; Debian's Russian catalogue
// still holds them under QFileDialog, where Qt 5 asked for them. This
// translator answers the new context with the catalogue's texts of the old
// one.
class CFileTypeTranslator : public QTranslator {
public:
    CFileTypeTranslator(const QTranslator* catalogue, QObject* parent) : QTranslator(parent), m_catalogue(catalogue) {}

    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override
    {
        if (!context || std::strcmp(context, "QAbstractFileIconProvider") != 0)
            return {};
        return m_catalogue->translate("QFileDialog", sourceText, disambiguation, n);
    }
    bool isEmpty() const override { return false; }

private:
    const QTranslator* m_catalogue;
};

}  // namespace

bool InstallQtTranslations(QCoreApplication& application)
{
    // The program speaks Russian whatever the desktop's language is, so
    // Qt's texts follow the program, not the environment.
    auto* translator = new QTranslator(&application);
    if (!translator->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    QCoreApplication::installTranslator(new CFileTypeTranslator(translator, &application));
    return true;
}

namespace {

constexpr const char* kRussianLocale = "ru_RU.UTF-8";

}  // namespace

CRussianLocaleScope::CRussianLocaleScope()
{
    for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* value = std::getenv(name);
        m_saved.push_back(Saved{name, value != nullptr, value ? value : ""});
    }
    const Saved& all = m_saved[0];
    if (all.set && !all.value.empty()) {
        // LC_ALL would decide every category: the other categories take its
        // value through LANG, and dates and times the Russian one.
        ::setenv("LANG", all.value.c_str(), 1);
        ::unsetenv("LC_ALL");
    }
    ::setenv("LC_TIME", kRussianLocale, 1);
    m_active = true;
}

void CRussianLocaleScope::Restore()
{
    if (!m_active)
        return;
    m_active = false;
    for (const Saved& saved : m_saved) {
        if (saved.set)
            ::setenv(saved.name, saved.value.c_str(), 1);
        else
            ::unsetenv(saved.name);
    }
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
}

}  // namespace kv::platform
