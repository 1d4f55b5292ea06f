/*
 * Ties keyboard shortcuts of a window to the functions of a CServiceHotKeys object.
 * InstallProgramServiceHotKeys collects the application's services into a context, builds the
 * object with the memo dialog as its editor and passes it to InstallServiceHotKeys, which creates
 * the shortcuts. The object belongs to a holder that is a child of the window, so the returned
 * pointer is good only as long as the window lives.
 */
#include "Dialogs/ServiceHotKeysQt.h"

#include <QObject>
#include <QShortcut>
#include <QWidget>

#include "AppPaths.h"
#include "Dialogs/MemoEditDlg.h"
#include "KVConnection.h"
#include "app/KolvaneApp.h"
#include "rest/KVWebService.h"
#include "shared/FileInfo.h"

namespace {

// Deletes the functions with the window.
class CHotKeysHolder : public QObject {
public:
    CHotKeysHolder(QObject* parent, std::unique_ptr<CServiceHotKeys> keys) : QObject(parent), m_keys(std::move(keys)) {}
    CServiceHotKeys* Keys() const { return m_keys.get(); }

private:
    std::unique_ptr<CServiceHotKeys> m_keys;
};

}  // namespace

CServiceHotKeys::MemoEditor MemoEditorOver(QWidget* parent)
{
    // The text is replaced by the dialog's text even after a cancel, so the caller has to look at
    // the returned flag, which is true only for an accepted dialog.
    return [parent](std::wstring& text) {
        CKVMemoEditDlg dialog(parent);
        dialog.m_Model.text = text;
        const int result = dialog.exec();
        text = dialog.GetText();
        return result == QDialog::Accepted;
    };
}

CServiceHotKeys* InstallServiceHotKeys(QWidget* window, std::unique_ptr<CServiceHotKeys> keys)
{
    auto* holder = new CHotKeysHolder(window, std::move(keys));
    CServiceHotKeys* functions = holder->Keys();
    const struct {
        int id;
        Qt::Key key;
        void (CServiceHotKeys::*run)();
    } table[] = {
        {kCmdClearDatabase, Qt::Key_C, &CServiceHotKeys::OnClearDatabase},
        {kCmdToggleForceUpdate, Qt::Key_U, &CServiceHotKeys::OnToggleForceUpdate},
        {kCmdSqlConsole, Qt::Key_E, &CServiceHotKeys::OnSqlConsole},
        {kCmdRunLuaScript, Qt::Key_S, &CServiceHotKeys::OnRunLuaScript},
        {kCmdServiceNone, Qt::Key_K, &CServiceHotKeys::OnNothing},
    };
    for (const auto& entry : table) {
        auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | entry.key), window);
        shortcut->setObjectName(QString::number(entry.id));
        shortcut->setContext(Qt::WindowShortcut);
        // Copied out because the lambda runs long after the local table is gone.
        const auto run = entry.run;
        // With the holder as context, Qt drops the connection when the holder goes, so a shortcut
        // does not reach functions deleted with it.
        QObject::connect(shortcut, &QShortcut::activated, holder, [functions, run] { (functions->*run)(); });
    }
    return functions;
}

CServiceHotKeys* InstallProgramServiceHotKeys(QWidget* mainWindow, std::function<void()> afterWipe)
{
    CServiceHotKeys::Context context;
    context.parent = mainWindow;
    context.exePath = GetProgramPath(0);
    // Without an application object the context holds just the parent and the program path; a
    // missing connection or web service leaves its store null.
    if (g_pApp) {
        context.tables = g_pApp->p_Connection ? g_pApp->p_Connection->GetTablesList() : nullptr;
        context.rowVers = g_pApp->p_WebService ? g_pApp->p_WebService->GetRowVersStore() : nullptr;
        context.variables = g_pApp->p_Variables;
        context.scripter = g_pApp->p_Scripter;
        context.resources = g_pApp->p_ResWorker;
        if (g_pApp->p_Ini)
            context.consoleKey = LoadSqlConsoleKey(g_pApp->p_Ini->GetIniPath());
    }
    auto keys = std::make_unique<CServiceHotKeys>(std::move(context), MemoEditorOver(mainWindow));
    // Has to be set before `keys` is moved away in the next statement.
    keys->afterWipe = std::move(afterWipe);
    return InstallServiceHotKeys(mainWindow, std::move(keys));
}
