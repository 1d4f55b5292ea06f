#include "platform/qt/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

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

}  // namespace kv::platform
