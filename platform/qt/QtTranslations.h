// Qt's own texts (the standard buttons Yes/No/Cancel, the file and print
// dialogs, context menus of text fields) in Russian, from the translations
// Debian installs with Qt (qt6-translations-l10n).
#pragma once

#include <string>
#include <vector>

class QCoreApplication;

namespace kv::platform {

// Loads Qt's Russian catalogue into the application (the translator is a
// child of the application). False, with Qt's English texts left in place,
// when the catalogue is not installed.
bool InstallQtTranslations(QCoreApplication& application);

}  // namespace kv::platform

namespace kv::platform {

// Qt takes the formats of dates and times from the environment's locale once,
// while the application object starts (the file dialog's "Изменён" column
// shows them). The program's windows speak Russian whatever the desktop's
// language is, so for that start this scope names the Russian locale for
// dates and times (LC_TIME; a LC_ALL that would override it stands aside
// as LANG). Afterwards the environment is put back, so the programs the
// client starts see the one it was given, and the C library's locale is
// taken from it again (Qt sets it while it starts, and a Russian locale the
// system has not installed would leave it at "C"); numbers stay in "C".
class CRussianLocaleScope {
public:
    CRussianLocaleScope();
    ~CRussianLocaleScope() { Restore(); }
    CRussianLocaleScope(const CRussianLocaleScope&) = delete;
    CRussianLocaleScope& operator=(const CRussianLocaleScope&) = delete;

    // Puts the environment back (once).
    void Restore();

private:
    struct Saved {
        const char* name;
        bool set = false;
        std::string value;
    };
    std::vector<Saved> m_saved;
    bool m_active = false;
};

}  // namespace kv::platform
