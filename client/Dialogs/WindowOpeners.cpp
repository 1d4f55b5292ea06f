#include "WindowOpeners.h"

#include <memory>

#include "Dialogs/BinderEditDlg.h"
#include "Dialogs/ModalRunner.h"
#include "Dialogs/ParserEditDlg.h"
#include "parser/ParserEditDialog.h"
#include "parser/csv/ParserCSV.h"
#include "parser/dbf/ParserDBF.h"
#include "parser/odbc/ParserODBC.h"
#include "shared/FilePathSplitter.h"

CKVWindowOpeners& WindowOpeners()
{
    static CKVWindowOpeners openers;
    return openers;
}

void RegisterProgramWindows()
{
    // Each window adds its entry here as it is built.

    // The loader editor and the field-mapping dialog of each loader type.
    RegisterLoaderDialogs();
    WindowOpeners().openLoaderEditor = [](QWidget* parent, int schemeId) {
        CKVBinderEditDlg dialog(parent);
        dialog.m_PreselectedId = schemeId;
        RunModal(dialog);
    };
}

void RegisterLoaderDialogs()
{
    RegisterParserEditDialog(GuidToBracedUpperString(CParserCSV::Guid),
                             [](QWidget* parent) { return std::make_unique<CKVParserCSVEditDlg>(parent); });
    RegisterParserEditDialog(GuidToBracedUpperString(CParserDBF::Guid),
                             [](QWidget* parent) { return std::make_unique<CKVParserDBFEditDlg>(parent); });
    RegisterParserEditDialog(GuidToBracedUpperString(CParserODBC::Guid),
                             [](QWidget* parent) { return std::make_unique<CKVParserODBCEditDlg>(parent); });
}
