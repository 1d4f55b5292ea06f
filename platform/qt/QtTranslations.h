// Qt's own texts (the standard buttons Yes/No/Cancel, the file and print
// dialogs, context menus of text fields) in Russian, from the translations
// Debian installs with Qt (qt6-translations-l10n).
#pragma once

class QCoreApplication;

namespace kv::platform {

// Loads Qt's Russian catalogue into the application (the translator is a
// child of the application). False, with Qt's English texts left in place,
// when the catalogue is not installed.
bool InstallQtTranslations(QCoreApplication& application);

}  // namespace kv::platform
