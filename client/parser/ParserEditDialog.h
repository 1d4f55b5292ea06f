// The field-mapping dialog of a loader type, seen from the loaders: the
// window layer registers one dialog factory per parser GUID at start-up, so
// that the loaders make their dialogs without knowing any window code.
#pragma once

#include <functional>
#include <memory>
#include <string>

class CParserSchemesItem;
class QWidget;  // only passed through to the window layer

class IParserEditDialog {
public:
    virtual ~IParserEditDialog() = default;
    // The scheme to edit (not owned); its Type becomes the data kind when it
    // is 0..5. Saving writes the scheme's TeplateFileName and Data in memory.
    virtual void SetScheme(CParserSchemesItem* scheme) = 0;
    // Shows the dialog modally: 1 (OK) after a save, 2 (Cancel) otherwise.
    virtual int DoModal() = 0;
};

using ParserEditDialogFactory = std::function<std::unique_ptr<IParserEditDialog>(QWidget* parent)>;

// Registers the dialog of the loader type whose GUID text ("{XXXXXXXX-...}",
// upper case) is given; an empty factory removes the registration.
void RegisterParserEditDialog(const std::string& guidText, ParserEditDialogFactory factory);
// A new dialog for the loader type; null when none is registered.
std::unique_ptr<IParserEditDialog> CreateParserEditDialog(const std::string& guidText, QWidget* parent = nullptr);
