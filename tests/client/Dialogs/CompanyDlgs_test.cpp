// The counterparty windows' wiring against the fake portal: the list loads,
// refreshes and concludes a contract; the card shows its validation texts
// and saves; its contract page shows the contract or the default one and
// terminates; the history opens a contract; the add dialog looks a BIC up and
// posts the account.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "Dialogs/BankAccountDlgs.h"
#include "Dialogs/CompanyDlg.h"
#include "Dialogs/CompanyViewDlg.h"
#include "Dialogs/ContractHistoryView.h"
#include "Dialogs/PdfViewer.h"
#include "KVRowVersStore.h"
#include "SQLiteCpp/Exception.h"
#include "client/Dialogs/company/CompanyTestSupport.h"
#include "shared/ResString.h"
#include "shared/TextConv.h"
#include "support/PdfSamples.h"
#include "support/GridClicks.h"
#include "support/ReadsRefused.h"
#include "support/TimeZoneScope.h"

namespace {

using kv::test::ClickGridHeader;
using kv::test::ClickGridRow;

using kv::platform::eMessageAnswer;

template <typename T = QWidget>
T* Find(QWidget* root, int id)
{
    return root->findChild<T*>(QString::number(id));
}

template <typename Dialog>
void WaitForWork(Dialog& dialog)
{
    QElapsedTimer guard;
    guard.start();
    while (dialog.IsWorking() && guard.elapsed() < 120000)
        QTest::qWait(5);
    ASSERT_FALSE(dialog.IsWorking());
    QApplication::processEvents();
}

class CompanyDlgsTest : public kv::test::CompanyPortalTest {
protected:
    CKVCompanyServices Services()
    {
        CKVCompanyServices services;
        services.web = web.get();
        services.resources = resources.get();
        services.tables = connection->GetTablesList();
        services.runViewer = [this](CPdfViewerDlg& viewer) {
            viewer.show();
            QApplication::processEvents();
            viewed.push_back({viewer.m_DocumentName, viewer.m_Caption, viewer.PageCount()});
            viewer.close();
        };
        services.runDialog = [](QDialog&) { return int(QDialog::Rejected); };
        return services;
    }
    size_t EditsOf(const std::string& resource, const std::string& method)
    {
        size_t n = 0;
        for (const auto& e : portal->Uploads().Edits())
            n += e.resource == resource && e.method == method;
        return n;
    }
    std::vector<std::wstring> Texts() { return desktop.messages.Texts(); }

    struct Viewed {
        std::wstring name, caption;
        int pages;
    };
    kv::test::TimeZoneScope zone{"UTC"};
    std::vector<Viewed> viewed;
};

TEST_F(CompanyDlgsTest, TheListLoadsRefreshesAndConcludes)
{
    CKVCompanyViewDlgAndSelectForEdit dialog(nullptr, Services());
    dialog.show();
    QApplication::processEvents();
    EXPECT_TRUE(dialog.windowTitle().contains(QStringLiteral("Реквизиты")));
    EXPECT_EQ(dialog.GridCtrl()->Model()->rowCount(), 0);
    EXPECT_EQ(Find<QLabel>(&dialog, 1223)->text(),
              QStringLiteral("Для заключения договора откройте на редактирование нужного контрагента"));
    const struct {
        int id;
        const char* text;
        QKeySequence key;
    } commands[] = {{32825, "Обновить\tF5", QKeySequence(Qt::Key_F5)},
                    {32826, "Редактировать\tF2", QKeySequence(Qt::Key_F2)},
                    {32827, "Заключить договор\tF9", QKeySequence(Qt::Key_F9)}};
    for (const auto& c : commands) {
        QAction* action = Find<QAction>(&dialog, c.id);
        ASSERT_NE(action, nullptr) << c.id;
        EXPECT_EQ(action->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(action->shortcut(), c.key);
    }
    EXPECT_FALSE(Find<QAction>(&dialog, 32826)->isEnabled());

    // A refresh is refused while another run holds the guard.
    {
        CPortalRunTicket other(L"обмен");
        dialog.OnRefresh();
        EXPECT_FALSE(dialog.IsWorking());
        ASSERT_FALSE(Texts().empty());
        EXPECT_NE(Texts().back().find(L"обмен"), std::wstring::npos);
    }
    dialog.OnRefresh();
    EXPECT_TRUE(dialog.IsWorking());
    EXPECT_FALSE(Find<QPushButton>(&dialog, 1222)->isEnabled());
    WaitForWork(dialog);
    ASSERT_EQ(dialog.GridCtrl()->Model()->rowCount(), 2);
    EXPECT_TRUE(Find<QPushButton>(&dialog, 1222)->isEnabled());
    // The list that had no company to keep selects its first one.
    EXPECT_EQ(dialog.GridCtrl()->SelectedViewRow(), 0);
    EXPECT_TRUE(Find<QAction>(&dialog, 32826)->isEnabled());

    // The company with the unsigned contract.
    int row = -1;
    for (int r = 0; r < 2; ++r)
        if (dialog.Model().CompanyIdOfRow(r) == 1)
            row = r;
    ASSERT_GE(row, 0);
    dialog.GridCtrl()->selectRow(row);
    QApplication::processEvents();
    EXPECT_TRUE(Find<QAction>(&dialog, 32826)->isEnabled());
    ASSERT_TRUE(Find<QAction>(&dialog, 32827)->isEnabled());

    // Opening the card: the edit command with the row's company.
    int opened = 0;
    dialog.openCard = [&opened](int id) { opened = id; };
    Find<QAction>(&dialog, 32826)->trigger();
    EXPECT_EQ(opened, 1);
    dialog.GridCtrl()->selectRow(row);
    QApplication::processEvents();

    portal->Uploads().Clear();
    desktop.messages.Answer(eMessageAnswer::No);
    dialog.OnConclude();
    EXPECT_FALSE(dialog.IsWorking());
    EXPECT_EQ(Texts().back(), LoadResString(211));
    EXPECT_EQ(portal->Uploads().Edits().size(), 0u);
    dialog.GridCtrl()->selectRow(row);
    QApplication::processEvents();
    desktop.messages.Answer(eMessageAnswer::Yes);
    dialog.OnConclude();
    WaitForWork(dialog);
    WaitForWork(dialog);  // the refresh that follows
    EXPECT_EQ(EditsOf("ProdContract", "PUT"), 1u);
    EXPECT_FALSE(CPortalRunGuard::Instance().IsHeld());
    EXPECT_EQ(dialog.GridCtrl()->Model()->rowCount(), 2);
}

TEST_F(CompanyDlgsTest, TheListEditsTheSelectedCompanyAfterASortAndNothingWithoutOne)
{
    Refresh();
    CKVCompanyViewDlgAndSelectForEdit dialog(nullptr, Services());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto& grid = *dialog.GridCtrl();
    ASSERT_EQ(grid.model()->rowCount(), 2);
    int row = dialog.Model().CompanyIdOfRow(0) == 1 ? 0 : 1;
    ClickGridRow(grid, row);
    int opened = 0;
    dialog.openCard = [&opened](int id) { opened = id; };
    // Both orders of the code column: company 1 moves and stays the one edited.
    const int code = dialog.GridCtrl()->Rows().GetColumnIndex(L"Id");
    for (int sort = 0; sort < 2; ++sort) {
        ClickGridHeader(grid, code);
        ASSERT_GE(grid.SelectedViewRow(), 0) << sort;
        EXPECT_EQ(dialog.Model().CompanyIdOfRow(grid.SelectedViewRow()), 1) << sort;
        EXPECT_TRUE(Find<QAction>(&dialog, 32826)->isEnabled()) << sort;
        opened = 0;
        Find<QAction>(&dialog, 32826)->trigger();
        EXPECT_EQ(opened, 1) << sort;
        // The edit reloads the list: select company 1 again.
        row = dialog.Model().CompanyIdOfRow(0) == 1 ? 0 : 1;
        ClickGridRow(grid, row);
    }
    // Taken off with a Ctrl+click: no command.
    ClickGridRow(grid, row, Qt::ControlModifier);
    EXPECT_EQ(grid.SelectedViewRow(), -1);
    EXPECT_FALSE(Find<QAction>(&dialog, 32826)->isEnabled());
    EXPECT_FALSE(Find<QAction>(&dialog, 32827)->isEnabled());
    opened = 0;
    dialog.OnEdit();
    EXPECT_EQ(opened, 0);
    portal->Uploads().Clear();
    dialog.OnConclude();
    EXPECT_FALSE(dialog.IsWorking());
    EXPECT_EQ(portal->Uploads().Edits().size(), 0u);
}

// Every reload of the list (a refresh, a failed conclusion, the card's end)
// keeps the company the user chose selected, wherever the sort puts it, so
// that the next command acts on it; a company the rows no longer show leaves
// nothing selected and no command.
TEST_F(CompanyDlgsTest, TheListKeepsTheSelectedCompanyThroughItsReloads)
{
    Refresh();
    CKVCompanyViewDlgAndSelectForEdit dialog(nullptr, Services());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto& grid = *dialog.GridCtrl();
    ASSERT_EQ(grid.model()->rowCount(), 2);
    // Company 1 (the one with a contract to conclude) on the second row.
    const int code = grid.Rows().GetColumnIndex(L"Id");
    for (int sort = 0; sort < 2 && dialog.Model().ViewRowOfCompany(1) != 1; ++sort)
        ClickGridHeader(grid, code);
    ASSERT_EQ(dialog.Model().ViewRowOfCompany(1), 1);
    ClickGridRow(grid, 1);
    int opened = 0;
    dialog.openCard = [&opened](int id) { opened = id; };

    const struct {
        const char* reload;
        std::function<void()> run;
    } reloads[] = {
        {"Обновить",
         [&] {
             dialog.OnRefresh();
             WaitForWork(dialog);
         }},
        {"a failed conclusion",
         [&] {
             portal->SetFault("ProdContract", kv::fakes::FakePortal::Fault::Http(500, "{}"));
             desktop.messages.Answer(eMessageAnswer::Yes);
             const size_t boxes = Texts().size();
             Find<QAction>(&dialog, 32827)->trigger();
             WaitForWork(dialog);
             EXPECT_GT(Texts().size(), boxes);
         }},
        {"the card's end", [&] { Find<QAction>(&dialog, 32826)->trigger(); }},
    };
    for (const auto& r : reloads) {
        SCOPED_TRACE(r.reload);
        r.run();
        ASSERT_EQ(grid.model()->rowCount(), 2);
        EXPECT_EQ(grid.SelectedViewRow(), 1);
        EXPECT_EQ(dialog.Model().CompanyIdOfRow(grid.SelectedViewRow()), 1);
        ASSERT_TRUE(Find<QAction>(&dialog, 32826)->isEnabled());
        EXPECT_TRUE(Find<QAction>(&dialog, 32827)->isEnabled());
        opened = 0;
        Find<QAction>(&dialog, 32826)->trigger();
        EXPECT_EQ(opened, 1);
    }

    // The card's end finds the company gone.
    dialog.openCard = [](int id) {
        g_pDataBase->exec("delete from CompanyList where IdCompany = " + std::to_string(id));
    };
    Find<QAction>(&dialog, 32826)->trigger();
    ASSERT_EQ(grid.model()->rowCount(), 1);
    EXPECT_EQ(grid.SelectedViewRow(), -1);
    EXPECT_FALSE(Find<QAction>(&dialog, 32826)->isEnabled());
    EXPECT_FALSE(Find<QAction>(&dialog, 32827)->isEnabled());
}

TEST_F(CompanyDlgsTest, TheCardShowsItsChecksAndSaves)
{
    Refresh();
    CKVCopmanyDlg card(nullptr, Services(), 2);
    card.show();
    QApplication::processEvents();
    EXPECT_TRUE(card.windowTitle().contains(QStringLiteral("Контрагент: ИП Петров")));
    EXPECT_EQ(Find<QLineEdit>(&card, 1112)->maxLength(), 15);
    EXPECT_EQ(Find<QLineEdit>(&card, 1149)->text(), QStringLiteral("Петров"));
    EXPECT_TRUE(Find<QWidget>(card.Tab1(), 1147)->isVisibleTo(card.Tab1()));
    EXPECT_TRUE(Find<QLineEdit>(&card, 1137)->isReadOnly());

    const struct {
        int id;
        QString value;
        unsigned text;
    } checks[] = {{1124, QString(), 240}, {1149, QString(), 219}, {1112, QString(), 213}};
    for (const auto& c : checks) {
        QLineEdit* edit = Find<QLineEdit>(&card, c.id);
        const QString kept = edit->text();
        edit->setText(c.value);
        card.OnSave();
        EXPECT_FALSE(card.IsWorking());
        EXPECT_EQ(Texts().back(), LoadResString(c.text)) << c.id;
        edit->setText(kept);
    }
    Find<QLineEdit>(&card, 1112)->setText(QStringLiteral("304690000000003"));
    portal->Uploads().Clear();
    Find<QPushButton>(&card, 1091)->click();
    EXPECT_TRUE(card.IsWorking());
    WaitForWork(card);
    EXPECT_EQ(card.result(), QDialog::Accepted);
    EXPECT_EQ(EditsOf("Company", "POST"), 1u);
    EXPECT_NE(portal->Uploads().Edits().front().body.find("304690000000003"), std::string::npos);
}

TEST_F(CompanyDlgsTest, TheContractPageShowsTheContractAndTerminatesIt)
{
    // A readable contract of the portal's (Qt's PDF module leaks on a
    // malformed document).
    portal->SetDocument("ProdContractPdf", "{7E9A1C3B-5D2F-4A6C-8B0E-1F3D5C7A9B22}",
                        kv::test::MakeA4Pdf(2).toStdString());
    Refresh();
    {
        CKVCopmanyDlg without(nullptr, Services(), 2);
        const std::unique_ptr<std::vector<uint8_t>> fallback(resources->GetData(L"/Pdf/contract.pdf"));
        ASSERT_TRUE(fallback);
        EXPECT_EQ(without.Tab2()->ContractBytes(), *fallback);
        EXPECT_EQ(without.Tab2()->PageView()->CurrentPage(), 1);
        EXPECT_EQ(Find<QPushButton>(without.Tab2(), 1155)->text(), QStringLiteral("Заключить договор"));
        desktop.messages.Answer(eMessageAnswer::Yes);
        without.Tab2()->OnConcludeOrTerminate();
        EXPECT_EQ(Texts().back(), NoContractText());
    }

    g_pDataBase->exec("update ProdContractList set IsSigned = 1");
    CKVCopmanyDlg card(nullptr, Services(), 1);
    card.show();
    QApplication::processEvents();
    EXPECT_FALSE(Find<QPushButton>(&card, 1120)->isHidden());
    Find<QPushButton>(&card, 1120)->click();
    EXPECT_TRUE(Find<QPushButton>(&card, 1120)->isHidden());
    EXPECT_EQ(Find<QPushButton>(card.Tab2(), 1155)->text(), QStringLiteral("Расторгнуть договор"));
    EXPECT_EQ(Find<QLabel>(card.Tab2(), 1154)->text(), QString::fromStdWString(kSignedStateText));
    portal->Uploads().Clear();
    desktop.messages.Answer(eMessageAnswer::Yes);
    Find<QPushButton>(card.Tab2(), 1155)->click();
    EXPECT_EQ(Texts().back(), LoadResString(251));
    WaitForWork(card);
    WaitForWork(card);
    const auto edits = portal->Uploads().Edits();
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_NE(edits[0].body.find("\"IsSigned\":false"), std::string::npos) << edits[0].body;

    ASSERT_EQ(card.Tab2()->ContractBytes().size(), static_cast<size_t>(kv::test::MakeA4Pdf(2).size()));
    Find<QPushButton>(card.Tab2(), 1067)->click();
    ASSERT_EQ(viewed.size(), 1u);
    EXPECT_EQ(viewed[0].pages, 2);
    EXPECT_EQ(viewed[0].name.rfind(L"Текст_договора__от_", 0), 0u);
}

// What the database refuses to store while the requisites open and while
// the card's link marks the contract read is told in Russian: what could not
// be done, not SQLite's text.
TEST_F(CompanyDlgsTest, WritesTheDatabaseRefusesAreToldInRussian)
{
    Refresh();
    CKVCopmanyDlg card(nullptr, Services(), 1);
    card.show();
    QApplication::processEvents();
    ASSERT_FALSE(Find<QPushButton>(&card, 1120)->isHidden());
    const std::wstring reason = L": база данных программы открыта только для чтения (нет права записи в папку "
                                L"данных программы или в её файл). Подробности записаны в журнал программы.";
    g_pDataBase->exec("PRAGMA query_only = 1");
    Find<QPushButton>(&card, 1120)->click();
    {
        CKVCompanyViewDlgAndSelectForEdit list(nullptr, Services());
    }
    g_pDataBase->exec("PRAGMA query_only = 0");
    EXPECT_EQ(Texts(), (std::vector<std::wstring>{L"Не удалось сохранить отметку о прочтении договора" + reason,
                                                  L"Не удалось обновить список контрагентов" + reason}));
    EXPECT_FALSE(Find<QPushButton>(&card, 1120)->isHidden());
}

// A refresh whose answers the database refuses to store is told in Russian,
// naming what could not be saved; the log-out that follows the refresh keeps
// the failure for the window's box.
TEST_F(CompanyDlgsTest, ARefreshTheDatabaseRefusesIsToldInRussian)
{
    Refresh();
    const CKVCompanyServices services = Services();
    CKVCompanyViewDlgAndSelectForEdit list(nullptr, services);
    CKVCopmanyDlg card(nullptr, services, 1);
    CKVCompanyBankAccountViewDlg accounts(nullptr, services, 1);
    for (QWidget* window : std::initializer_list<QWidget*>{&list, &card, &accounts})
        window->show();
    QApplication::processEvents();
    // The accounts' lists are asked for from the start, so that their
    // answers hold rows to store.
    for (const char* table : {"bankdetails", "departmentlist", "departmentmap"})
        web->GetRowVersStore()->SetRowVer(table, 0);
    const std::wstring expected = L"Не удалось сохранить данные, полученные с портала: база данных программы "
                                  L"открыта только для чтения";
    const struct {
        const char* name;
        std::function<void()> refresh;
        std::function<void()> wait;
    } cases[] = {
        {"the list", [&] { list.OnRefresh(); }, [&] { WaitForWork(list); }},
        {"the card", [&] { card.OnRefresh(); }, [&] { WaitForWork(card); }},
        {"the bank accounts", [&] { accounts.OnRefresh(); }, [&] { WaitForWork(accounts); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t shown = Texts().size();
        g_pDataBase->exec("PRAGMA query_only = 1");
        c.refresh();
        c.wait();
        g_pDataBase->exec("PRAGMA query_only = 0");
        // One box: the list's reload after the failed refresh adds none.
        ASSERT_EQ(Texts().size(), shown + 1);
        const std::wstring box = Texts()[shown];
        EXPECT_EQ(box.rfind(expected, 0), 0u) << WideToUtf8(box);
        EXPECT_EQ(box.find(L"readonly"), std::wstring::npos);
        EXPECT_FALSE(web->IsLoggedIn());
    }
}

// What the database refuses to read while the counterparty windows work is
// told in Russian: what could not be done, and that the details are in the
// log; SQLite's own text is not shown.
TEST_F(CompanyDlgsTest, ReadsTheDatabaseRefusesAreToldInRussian)
{
    Refresh();
    const CKVCompanyServices services = Services();
    CKVCopmanyDlg card(nullptr, services, 1);
    card.show();
    CKVContractHistoryView history(nullptr, services, 1);
    history.show();
    CKVCompanyBankAccountViewDlg accounts(nullptr, services, 1);
    accounts.show();
    QApplication::processEvents();
    ASSERT_EQ(history.GridCtrl()->Model()->rowCount(), 1);
    const struct {
        const char* name;
        std::function<void()> command;
        std::wstring text;  // what the box begins with
    } cases[] = {
        {"the contract page's print", [&] { card.Tab2()->OnPrint(); }, L"Не удалось прочитать договоры контрагента"},
        {"the history's reload", [&] { history.LoadHistory(); }, L"Не удалось прочитать историю договоров"},
        {"the history's contract", [&] { history.OnViewContract(); }, L"Не удалось прочитать договор"},
        {"the bank accounts' reload", [&] { accounts.ReloadAccounts(); },
         L"Не удалось прочитать банковские реквизиты"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kv::test::ExpectOneRefusedReadBox(kv::test::BoxesWithReadsRefused(*g_pDataBase, desktop.messages, c.command),
                                          c.text);
    }
    EXPECT_TRUE(viewed.empty());
}

TEST_F(CompanyDlgsTest, TheHistoryOpensAContractWithItsName)
{
    Refresh();
    // A readable contract for the viewer.
    const std::unique_ptr<std::vector<uint8_t>> pdf(resources->GetData(L"/Pdf/contract.pdf"));
    SQLite::Statement update(*g_pDataBase, "update ProdContractPdf set Data = ?");
    update.bind(1, pdf->data(), static_cast<int>(pdf->size()));
    update.exec();
    const CKVCompanyServices services = Services();
    CKVContractHistoryView history(nullptr, services, 1);
    history.show();
    QApplication::processEvents();
    ASSERT_EQ(history.GridCtrl()->Model()->rowCount(), 1);
    EXPECT_EQ(Find<QAction>(&history, 32830)->shortcut(), QKeySequence(Qt::Key_F5));
    Find<QPushButton>(&history, 1243)->click();
    ASSERT_EQ(viewed.size(), 1u);
    EXPECT_EQ(viewed[0].name, L"Текст_договора__от_2024-02-15_Маркетинговые услуги.pdf");
    EXPECT_EQ(viewed[0].caption, L"Договор  от 2024-02-15 Маркетинговые услуги");
    EXPECT_EQ(viewed[0].pages, 1);

    // Taken off with a Ctrl+click: the button is off and shows nothing.
    ClickGridRow(*history.GridCtrl(), 0, Qt::ControlModifier);
    EXPECT_FALSE(Find<QPushButton>(&history, 1243)->isEnabled());
    EXPECT_TRUE(history.GetSelectedContractGuid().empty());
    history.OnViewContract();
    EXPECT_EQ(viewed.size(), 1u);
    ClickGridRow(*history.GridCtrl(), 0);
    EXPECT_TRUE(Find<QPushButton>(&history, 1243)->isEnabled());

    CKVContractHistoryView empty(nullptr, services, 2);
    EXPECT_EQ(empty.GridCtrl()->Model()->rowCount(), 0);
    empty.OnViewContract();
    EXPECT_EQ(viewed.size(), 1u);
}

TEST_F(CompanyDlgsTest, TheAddDialogLooksUpTheBicAndPostsTheAccount)
{
    Refresh();
    const CKVCompanyServices services = Services();
    CKVBankAccountAddDlg add(nullptr, services, 1);
    // The fields start empty, their templates shown, and take what is typed.
    const struct {
        int id;
        const char* shown;
        const char* typed;
    } fields[] = {{1194, "000000000", "040025225"},
                  {1198, "00000000000000000000", "30101810700250000225"},
                  {1199, "00000000000000000000", "40702810500000000009"}};
    for (const auto& field : fields) {
        auto* edit = Find<QLineEdit>(&add, field.id);
        EXPECT_TRUE(edit->text().isEmpty()) << field.id;
        EXPECT_EQ(edit->placeholderText(), QString::fromLatin1(field.shown)) << field.id;
        QTest::keyClicks(edit, QString::fromLatin1(field.typed) + QStringLiteral("7x"));  // no more than it holds
        EXPECT_EQ(edit->text(), QString::fromLatin1(field.typed)) << field.id;
    }
    Find<QLineEdit>(&add, 1198)->clear();
    Find<QLineEdit>(&add, 1199)->clear();
    Find<QPushButton>(&add, 1202)->click();
    EXPECT_TRUE(add.IsWorking());
    WaitForWork(add);
    EXPECT_EQ(Find<QLineEdit>(&add, 1063)->text(), QStringLiteral("АО Банк Пример"));
    EXPECT_EQ(Find<QLineEdit>(&add, 1198)->text(), QStringLiteral("30101810700250000225"));

    // An account the company has already: refused, nothing sent.
    g_pDataBase->exec(
        "insert into BankDetails (IdBankDetails, IdCompany, Bic, OperatingAccount, IsCurrent, RowVer) "
        "values (33, 1, '040025225', '40702810500000000002', 0, 403)");
    Find<QLineEdit>(&add, 1199)->setText(QStringLiteral("40702810500000000002"));
    portal->Uploads().Clear();
    add.OnSave();
    EXPECT_EQ(Texts().back(), LoadResString(222));
    EXPECT_EQ(portal->Uploads().Edits().size(), 0u);
    Find<QLineEdit>(&add, 1199)->setText(QStringLiteral("40702810800000000003"));
    add.OnSave();
    WaitForWork(add);
    EXPECT_EQ(add.result(), QDialog::Accepted);
    EXPECT_EQ(EditsOf("BankDetails", "POST"), 1u);
}

// "Сохранить" of a new account whose outcome is unknown (the answer lost
// after the portal took it): the account went out once, and the dialog,
// open still, says it may be saved and has read the accounts from the portal,
// so that pressing "Сохранить" again is refused as a duplicate. A refusal the
// portal answered keeps the dialog open and lets the account go again.
TEST_F(CompanyDlgsTest, TheAddDialogNeverSendsAnAccountWhoseAnswerWasLostAgain)
{
    using Fault = kv::fakes::FakePortal::Fault;
    const CKVCompanyServices services = Services();
    Refresh();
    const struct {
        const char* name;
        Fault fault;
        const char* account;
        std::vector<const wchar_t*> told;
        size_t postsAfterSecondSave;
    } cases[] = {
        {"a lost answer", Fault::DropAnswer("POST"), "40702810800000000003",
         {L"ответ на него потерян", L"могли быть сохранены", L"обновлён с портала"}, 1},
        // A gateway's 504 or 502 after the portal stored the account is no
        // refusal: the same unknown outcome as a lost answer.
        {"a gateway's 504 after the portal stored it", Fault::GatewayAnswer(504, "POST"), "40702810000000000010",
         {L"ответил ошибкой 504", L"могли быть сохранены", L"обновлён с портала"}, 1},
        {"a gateway's 502 after the portal stored it", Fault::GatewayAnswer(502, "POST"), "40702810300000000011",
         {L"ответил ошибкой 502", L"могли быть сохранены", L"обновлён с портала"}, 1},
        {"a refusal", Fault::Http(409, R"({"Message":"Счёт не принят."})"), "40702810500000000002",
         {L"Счёт не принят."}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CKVBankAccountAddDlg add(nullptr, services, 1);
        Find<QLineEdit>(&add, 1194)->setText(QStringLiteral("040025225"));
        Find<QPushButton>(&add, 1202)->click();
        WaitForWork(add);
        Find<QLineEdit>(&add, 1199)->setText(QString::fromLatin1(c.account));
        portal->ClearFaults();
        portal->Uploads().Clear();
        portal->SetFault("BankDetails", c.fault);
        add.OnSave();
        WaitForWork(add);
        EXPECT_NE(add.result(), QDialog::Accepted);
        ASSERT_FALSE(Texts().empty());
        for (const wchar_t* part : c.told) {
            EXPECT_NE(Texts().back().find(part), std::wstring::npos) << WideToUtf8(Texts().back());
        }
        EXPECT_EQ(Texts().back().find(L"HTTP"), std::wstring::npos);
        const size_t firstPosts = EditsOf("BankDetails", "POST");
        portal->ClearFaults();
        add.OnSave();
        WaitForWork(add);
        EXPECT_EQ(EditsOf("BankDetails", "POST"), c.postsAfterSecondSave);
        if (firstPosts == 1) {
            // Taken the first time: the second save is a duplicate.
            EXPECT_EQ(Texts().back(), LoadResString(222));
            EXPECT_NE(add.result(), QDialog::Accepted);
        } else {
            EXPECT_EQ(add.result(), QDialog::Accepted);
        }
    }
}

// An add dialog closed after a post whose outcome stayed unknown and whose
// refresh of the accounts failed: the next add dialog of the view reads the
// accounts from the portal before it posts, and so refuses the account the
// portal took as a duplicate.
TEST_F(CompanyDlgsTest, TheNextAddDialogReadsTheAccountsBeforeItPostsAfterALostAnswer)
{
    using Fault = kv::fakes::FakePortal::Fault;
    const CKVCompanyServices services = Services();
    Refresh();
    CKVCompanyBankAccountViewDlg accounts(nullptr, services, 1);
    accounts.show();
    QApplication::processEvents();
    portal->ClearFaults();
    portal->Uploads().Clear();
    portal->SetFault("BankDetails", Fault::DropAnswer("POST"));
    portal->SetFault("BankDetails GET", Fault::Http(503, ""));
    accounts.runAddDialog = [&](CKVBankAccountAddDlg& add) {
        Find<QLineEdit>(&add, 1194)->setText(QStringLiteral("040025225"));
        Find<QPushButton>(&add, 1202)->click();
        WaitForWork(add);
        Find<QLineEdit>(&add, 1199)->setText(QStringLiteral("40702810800000000003"));
        add.OnSave();
        WaitForWork(add);
        // The user closes the dialog whatever it said.
        return static_cast<int>(QDialog::Rejected);
    };
    accounts.OnAdd();
    EXPECT_EQ(EditsOf("BankDetails", "POST"), 1u);
    ASSERT_FALSE(Texts().empty());
    EXPECT_NE(Texts().back().find(L"могли быть сохранены"), std::wstring::npos) << WideToUtf8(Texts().back());
    portal->ClearFaults();
    accounts.OnAdd();
    EXPECT_EQ(EditsOf("BankDetails", "POST"), 1u);
    EXPECT_EQ(Texts().back(), LoadResString(222));
    EXPECT_FALSE(CPortalRunGuard::Instance().IsHeld());
}

// The same after the bank accounts window itself was closed: what a lost
// answer left unread is kept for the company, not for the window. Another
// company's add posts at once (the reading that still fails is not asked
// for it); the company's next window reads its accounts first and refuses
// the account the portal took as a duplicate.
TEST_F(CompanyDlgsTest, AnAccountWhoseAnswerWasLostIsReadFirstAlsoInTheNextAccountsWindow)
{
    using Fault = kv::fakes::FakePortal::Fault;
    const CKVCompanyServices services = Services();
    Refresh();
    portal->ClearFaults();
    portal->Uploads().Clear();
    portal->SetFault("BankDetails", Fault::DropAnswer("POST"));
    portal->SetFault("BankDetails GET", Fault::Http(503, ""));
    const auto addIn = [&](int idCompany, const char* account) {
        CKVCompanyBankAccountViewDlg accounts(nullptr, services, idCompany);
        accounts.show();
        QApplication::processEvents();
        int result = QDialog::Rejected;
        accounts.runAddDialog = [&](CKVBankAccountAddDlg& add) {
            Find<QLineEdit>(&add, 1194)->setText(QStringLiteral("040025225"));
            Find<QPushButton>(&add, 1202)->click();
            WaitForWork(add);
            Find<QLineEdit>(&add, 1199)->setText(QString::fromLatin1(account));
            add.OnSave();
            WaitForWork(add);
            result = add.result();
            // The user closes the dialog whatever it said.
            return result == QDialog::Accepted ? result : static_cast<int>(QDialog::Rejected);
        };
        accounts.OnAdd();
        WaitForWork(accounts);
        return result;
    };
    EXPECT_NE(addIn(1, "40702810800000000003"), QDialog::Accepted);
    EXPECT_EQ(EditsOf("BankDetails", "POST"), 1u);
    ASSERT_FALSE(Texts().empty());
    EXPECT_NE(Texts().back().find(L"могли быть сохранены"), std::wstring::npos) << WideToUtf8(Texts().back());

    const struct {
        const char* name;
        int idCompany;
        const char* account;
        bool readingFails;
        bool accepted;
        size_t posts;
        const wchar_t* told;  // the last text, when one is expected
    } cases[] = {
        {"another company, the reading still failing", 2, "40702810000000000007", true, true, 2, nullptr},
        {"the company, its reading failing", 1, "40702810800000000003", true, false, 2, L"Обновить не удалось"},
        {"the company, its reading working", 1, "40702810800000000003", false, false, 2, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        portal->ClearFaults();
        if (c.readingFails)
            portal->SetFault("BankDetails GET", Fault::Http(503, ""));
        const size_t texts = Texts().size();
        EXPECT_EQ(addIn(c.idCompany, c.account) == QDialog::Accepted, c.accepted)
            << (Texts().size() > texts ? WideToUtf8(Texts().back()) : std::string());
        EXPECT_EQ(EditsOf("BankDetails", "POST"), c.posts);
        if (c.told) {
            ASSERT_GT(Texts().size(), texts);
            EXPECT_NE(Texts().back().find(c.told), std::wstring::npos) << WideToUtf8(Texts().back());
        }
    }
    EXPECT_EQ(Texts().back(), LoadResString(222));
    EXPECT_FALSE(CPortalRunGuard::Instance().IsHeld());
}

// "Заключить договор" whose answer is lost after the portal took the PUT:
// it went out once, the failure says the answer was lost, and the list is
// read from the portal again.
TEST_F(CompanyDlgsTest, AConclusionWhoseAnswerIsLostGoesOutOnce)
{
    using Fault = kv::fakes::FakePortal::Fault;
    const CKVCompanyServices services = Services();
    CKVCompanyViewDlgAndSelectForEdit dialog(nullptr, services);
    dialog.show();
    QApplication::processEvents();
    dialog.OnRefresh();
    WaitForWork(dialog);
    ASSERT_EQ(dialog.GridCtrl()->Model()->rowCount(), 2);
    int row = -1;
    for (int r = 0; r < 2; ++r)
        if (dialog.Model().CompanyIdOfRow(r) == 1)
            row = r;
    ASSERT_GE(row, 0);
    dialog.GridCtrl()->selectRow(row);
    QApplication::processEvents();
    portal->Uploads().Clear();
    portal->ClearRequests();
    portal->SetFault("ProdContract", Fault::DropAnswer("PUT"));
    desktop.messages.Answer(eMessageAnswer::Yes);
    dialog.OnConclude();
    WaitForWork(dialog);
    WaitForWork(dialog);
    EXPECT_EQ(EditsOf("ProdContract", "PUT"), 1u);
    const auto texts = Texts();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                            [](const std::wstring& t) { return t.find(L"ответ на него потерян") != std::wstring::npos; }));
    EXPECT_GE(portal->RequestCount("CompanyList"), 1u);  // read again
    EXPECT_FALSE(CPortalRunGuard::Instance().IsHeld());
    portal->ClearFaults();
}

// A change the portal took, followed by a refresh that failed, is told as
// saved with the refresh's failure and its cause; the card closes as saved.
TEST_F(CompanyDlgsTest, AChangeThePortalTookIsToldAsSavedWhenTheRefreshAfterItFails)
{
    using Fault = kv::fakes::FakePortal::Fault;
    const CKVCompanyServices services = Services();
    Refresh();
    const struct {
        const char* name;
        const char* failingList;  // a list the refresh after the change reads
        std::function<void()> change;
        const wchar_t* saved;
    } cases[] = {
        {"the card's save", "CompanyList",
         [&] {
             CKVCopmanyDlg card(nullptr, services, 2);
             card.show();
             QApplication::processEvents();
             Find<QLineEdit>(&card, 1112)->setText(QStringLiteral("304690000000003"));
             Find<QPushButton>(&card, 1091)->click();
             WaitForWork(card);
             EXPECT_EQ(card.result(), QDialog::Accepted);
             EXPECT_EQ(EditsOf("Company", "POST"), 1u);
         },
         L"Реквизиты контрагента сохранены на портале."},
        {"the list's conclusion", "CompanyList",
         [&] {
             CKVCompanyViewDlgAndSelectForEdit dialog(nullptr, services);
             dialog.show();
             QApplication::processEvents();
             ASSERT_EQ(dialog.GridCtrl()->Model()->rowCount(), 2);
             for (int r = 0; r < dialog.GridCtrl()->Model()->rowCount(); ++r)
                 if (dialog.Model().CompanyIdOfRow(r) == 1)
                     dialog.GridCtrl()->selectRow(r);
             QApplication::processEvents();
             desktop.messages.Answer(eMessageAnswer::Yes);
             dialog.OnConclude();
             WaitForWork(dialog);
             WaitForWork(dialog);
             EXPECT_EQ(EditsOf("ProdContract", "PUT"), 1u);
         },
         L"Договор принят порталом."},
        {"an account deleted", "DepartmentList",
         [&] {
             g_pDataBase->exec(
                 "insert or replace into BankDetails (IdBankDetails, IdCompany, Bic, OperatingAccount, IsCurrent, "
                 "RowVer) values (32, 1, '044525593', '40702810000000000003', 0, 402)");
             CKVCompanyBankAccountViewDlg accounts(nullptr, services, 1);
             accounts.show();
             QApplication::processEvents();
             CKVCompanyBankAccountViewGrid& grid = *accounts.GridCtrl();
             const int bic = grid.Rows().GetColumnIndex(L"Bic");
             for (int r = 0; r < grid.model()->rowCount(); ++r)
                 if (grid.Rows().GetCellText(r, bic) == L"044525593")
                     grid.selectRow(r);
             QApplication::processEvents();
             desktop.messages.Answer(eMessageAnswer::Yes);
             accounts.OnDelete();
             WaitForWork(accounts);
             WaitForWork(accounts);
             EXPECT_EQ(EditsOf("BankDetails", "DELETE"), 1u);
         },
         L"Изменение банковских реквизитов принято порталом."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        portal->ClearFaults();
        ASSERT_TRUE(RunCompanyRefresh(*web)) << web->f_LastError;
        portal->Uploads().Clear();
        portal->SetFault(c.failingList, Fault::Http(503, ""));
        const size_t shown = Texts().size();
        c.change();
        const auto texts = Texts();
        ASSERT_GT(texts.size(), shown);
        const std::wstring& told = texts.back();
        EXPECT_EQ(told.rfind(c.saved, 0), 0u) << WideToUtf8(told);
        EXPECT_NE(told.find(L"ответил ошибкой 503"), std::wstring::npos) << WideToUtf8(told);
        // What to retry is the refresh, not the save.
        EXPECT_NE(told.find(L"Сохранять снова не нужно"), std::wstring::npos) << WideToUtf8(told);
        EXPECT_NE(told.find(L"Повторите обновление данных позже"), std::wstring::npos) << WideToUtf8(told);
        EXPECT_EQ(told.find(L"Повторите попытку позже"), std::wstring::npos) << WideToUtf8(told);
    }
    portal->ClearFaults();
}

// A gateway's 504 or 502 in place of the portal's answer to a change the
// portal carried out: the change went out once, the box says its outcome is
// unknown (not "try again later"), and the window reads the portal's list
// again before anything else is sent.
TEST_F(CompanyDlgsTest, AChangeAGatewayAnsweredWith504Or502IsReadBackBeforeAnythingElse)
{
    using Fault = kv::fakes::FakePortal::Fault;
    const CKVCompanyServices services = Services();
    Refresh();
    const auto selectAccount = [](CKVCompanyBankAccountViewDlg& accounts, const wchar_t* bicText) {
        CKVCompanyBankAccountViewGrid& grid = *accounts.GridCtrl();
        const int bic = grid.Rows().GetColumnIndex(L"Bic");
        for (int r = 0; r < grid.model()->rowCount(); ++r)
            if (grid.Rows().GetCellText(r, bic) == bicText)
                grid.selectRow(r);
        QApplication::processEvents();
    };
    const auto accountsChange = [&](void (CKVCompanyBankAccountViewDlg::*command)()) {
        g_pDataBase->exec(
            "insert or replace into BankDetails (IdBankDetails, IdCompany, Bic, OperatingAccount, IsCurrent, "
            "RowVer) values (32, 1, '044525593', '40702810000000000003', 0, 402)");
        CKVCompanyBankAccountViewDlg accounts(nullptr, services, 1);
        accounts.show();
        QApplication::processEvents();
        selectAccount(accounts, L"044525593");
        desktop.messages.Answer(eMessageAnswer::Yes);
        (accounts.*command)();
        WaitForWork(accounts);
        WaitForWork(accounts);
    };
    const struct {
        const char* name;
        const char* resource;
        const char* method;
        int status;
        const char* list;  // the list read again after it
        std::function<void()> change;
    } cases[] = {
        {"the list's conclusion", "ProdContract", "PUT", 504, "CompanyList",
         [&] {
             CKVCompanyViewDlgAndSelectForEdit dialog(nullptr, services);
             dialog.show();
             QApplication::processEvents();
             for (int r = 0; r < dialog.GridCtrl()->Model()->rowCount(); ++r)
                 if (dialog.Model().CompanyIdOfRow(r) == 1)
                     dialog.GridCtrl()->selectRow(r);
             QApplication::processEvents();
             desktop.messages.Answer(eMessageAnswer::Yes);
             dialog.OnConclude();
             WaitForWork(dialog);
             WaitForWork(dialog);
         }},
        {"an account made current", "BankDetails", "PUT", 502, "BankDetails",
         [&] { accountsChange(&CKVCompanyBankAccountViewDlg::OnMakeCurrent); }},
        {"an account deleted", "BankDetails", "DELETE", 504, "BankDetails",
         [&] { accountsChange(&CKVCompanyBankAccountViewDlg::OnDelete); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        portal->ClearFaults();
        ASSERT_TRUE(RunCompanyRefresh(*web)) << web->f_LastError;
        portal->Uploads().Clear();
        portal->ClearRequests();
        portal->SetFault(c.resource, Fault::GatewayAnswer(c.status, c.method));
        const size_t shown = Texts().size();
        c.change();
        EXPECT_EQ(EditsOf(c.resource, c.method), 1u);
        size_t reads = 0;
        for (const auto& r : portal->Requests())
            reads += r.method == "GET" && r.path == std::string("/") + c.list;
        EXPECT_GE(reads, 1u) << "the list is read again";
        const auto texts = Texts();
        ASSERT_GT(texts.size(), shown);
        const bool toldUnknown = std::any_of(texts.begin() + shown, texts.end(), [&](const std::wstring& t) {
            return t.find(L"ответил ошибкой " + std::to_wstring(c.status)) != std::wstring::npos &&
                   t.find(L"Выполнен ли запрос, неизвестно") != std::wstring::npos &&
                   t.find(L"Повторите попытку позже") == std::wstring::npos;
        });
        EXPECT_TRUE(toldUnknown) << WideToUtf8(texts.back());
        EXPECT_FALSE(CPortalRunGuard::Instance().IsHeld());
    }
    portal->ClearFaults();
}

// The card's post went out and its answer was lost: the card is read from
// the portal before it can go again (at once, under the same ticket; when
// that read fails, first thing at the next "Сохранить"), and the window
// keeps what was typed.
TEST_F(CompanyDlgsTest, ACardSentWithoutAKnownOutcomeIsReadBackBeforeItGoesAgain)
{
    using Fault = kv::fakes::FakePortal::Fault;
    const CKVCompanyServices services = Services();
    Refresh();
    // Where in the portal's requests the first of a method and path is; -1: none.
    const auto firstAt = [this](const char* method, const char* path) {
        const auto requests = portal->Requests();
        for (size_t i = 0; i < requests.size(); ++i)
            if (requests[i].method == method && requests[i].path == path)
                return static_cast<int>(i);
        return -1;
    };
    const struct {
        const char* name;
        bool readBackFails;
        const wchar_t* told;
    } cases[] = {
        {"read back at once", false, L"Карточка прочитана с портала заново; введённые значения остались в окне."},
        {"read back at the next save", true, L"Прочитать карточку с портала не удалось"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        portal->ClearFaults();
        ASSERT_TRUE(RunCompanyRefresh(*web)) << web->f_LastError;
        portal->Uploads().Clear();
        portal->ClearRequests();
        CKVCopmanyDlg card(nullptr, services, 2);
        card.show();
        QApplication::processEvents();
        Find<QLineEdit>(&card, 1112)->setText(QStringLiteral("304690000000003"));
        portal->SetFault("Company", Fault::DropAnswer("POST"));
        if (c.readBackFails)
            portal->SetFault("CompanyList", Fault::Http(503, ""));
        const size_t shown = Texts().size();
        Find<QPushButton>(&card, 1091)->click();
        WaitForWork(card);
        EXPECT_TRUE(card.isVisible());
        EXPECT_EQ(EditsOf("Company", "POST"), 1u);
        const int post = firstAt("POST", "/Company");
        ASSERT_GE(post, 0);
        EXPECT_GT(firstAt("GET", "/CompanyList"), post) << "read back after the post";
        ASSERT_EQ(Texts().size(), shown + 1);
        const std::wstring told = Texts().back();
        EXPECT_NE(told.find(L"Реквизиты контрагента могли быть сохранены."), std::wstring::npos) << WideToUtf8(told);
        EXPECT_NE(told.find(c.told), std::wstring::npos) << WideToUtf8(told);
        EXPECT_EQ(Find<QLineEdit>(&card, 1112)->text(), QStringLiteral("304690000000003"));
        EXPECT_FALSE(CPortalRunGuard::Instance().IsHeld());

        // "Сохранить" again: the card goes with what was typed, read back
        // first where the read after the lost answer failed.
        portal->ClearFaults();
        portal->ClearRequests();
        Find<QPushButton>(&card, 1091)->click();
        WaitForWork(card);
        EXPECT_EQ(card.result(), QDialog::Accepted);
        EXPECT_EQ(EditsOf("Company", "POST"), 2u);
        const int again = firstAt("POST", "/Company");
        ASSERT_GE(again, 0);
        const int read = firstAt("GET", "/CompanyList");
        ASSERT_GE(read, 0);
        EXPECT_EQ(read < again, c.readBackFails);
        EXPECT_FALSE(web->CompanyUnread(2));
        EXPECT_FALSE(CPortalRunGuard::Instance().IsHeld());
    }
    portal->ClearFaults();
}

// The card's save the portal took, and the refresh after it not answered in
// time: the box tells the refresh's cause without its own advice to try the
// exchange again, once, after what to retry.
TEST_F(CompanyDlgsTest, ASaveWhoseRefreshTimedOutSaysOnceWhatToRetry)
{
    using Fault = kv::fakes::FakePortal::Fault;
    const CKVCompanyServices services = Services();
    Refresh();
    portal->Uploads().Clear();
    web->m_cURL.m_TimeOut = 1;
    portal->SetFault("CompanyList", Fault::Hang());
    CKVCopmanyDlg card(nullptr, services, 2);
    card.show();
    QApplication::processEvents();
    Find<QLineEdit>(&card, 1112)->setText(QStringLiteral("304690000000003"));
    const size_t shown = Texts().size();
    Find<QPushButton>(&card, 1091)->click();
    WaitForWork(card);
    portal->ClearFaults();
    EXPECT_EQ(card.result(), QDialog::Accepted);
    ASSERT_EQ(Texts().size(), shown + 1);
    const std::wstring told = Texts().back();
    EXPECT_EQ(told.rfind(L"Реквизиты контрагента сохранены на портале. Сохранять снова не нужно.", 0), 0u)
        << WideToUtf8(told);
    EXPECT_NE(told.find(L"не ответил за 1 с. Проверьте подключение к интернету. Повторите обновление данных позже"),
              std::wstring::npos)
        << WideToUtf8(told);
    EXPECT_EQ(told.find(L"повторите обмен позже"), std::wstring::npos) << WideToUtf8(told);
}

TEST_F(CompanyDlgsTest, TheAccountsViewWorksOnTheSelectedAccountAfterASort)
{
    Refresh();
    g_pDataBase->exec(
        "insert into BankDetails (IdBankDetails, IdCompany, Bic, OperatingAccount, IsCurrent, RowVer) "
        "values (32, 1, '044525593', '40702810000000000003', 0, 402)");
    const CKVCompanyServices services = Services();
    CKVCompanyBankAccountViewDlg accounts(nullptr, services, 1);
    accounts.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&accounts));
    CKVCompanyBankAccountViewGrid& grid = *accounts.GridCtrl();
    ASSERT_EQ(grid.model()->rowCount(), 2);
    const int bic = grid.Rows().GetColumnIndex(L"Bic");
    const auto bicOf = [&](int row) { return grid.Rows().GetCellText(row, bic); };
    // A click on the text of the account that is not the current one.
    ClickGridRow(grid, bicOf(0) == L"044525593" ? 0 : 1, Qt::NoModifier, bic);
    desktop.messages.Answer(eMessageAnswer::No);
    for (int sort = 0; sort < 2; ++sort) {
        ClickGridHeader(grid, bic);
        ASSERT_GE(grid.SelectedViewRow(), 0) << sort;
        EXPECT_EQ(bicOf(grid.SelectedViewRow()), L"044525593") << sort;
        // Deleting it is asked (the current one would be refused).
        const size_t shown = Texts().size();
        accounts.OnDelete();
        ASSERT_EQ(Texts().size(), shown + 1) << sort;
        EXPECT_EQ(Texts().back(), LoadResString(257)) << sort;
    }
    // Taken off with a Ctrl+click: delete and make-current are off and do nothing.
    ClickGridRow(grid, grid.SelectedViewRow(), Qt::ControlModifier, bic);
    EXPECT_EQ(grid.SelectedViewRow(), -1);
    EXPECT_FALSE(Find<QAction>(&accounts, 32814)->isEnabled());
    EXPECT_FALSE(Find<QAction>(&accounts, 32815)->isEnabled());
    EXPECT_TRUE(Find<QAction>(&accounts, 32813)->isEnabled());
    const size_t shown = Texts().size();
    accounts.OnDelete();
    accounts.OnMakeCurrent();
    EXPECT_EQ(Texts().size(), shown);
    EXPECT_FALSE(accounts.IsWorking());
}

TEST_F(CompanyDlgsTest, TheAccountsViewRefusesTheCurrentAccountAndMakesAnotherCurrent)
{
    Refresh();
    g_pDataBase->exec(
        "insert into BankDetails (IdBankDetails, IdCompany, Bic, OperatingAccount, IsCurrent, RowVer) "
        "values (32, 1, '044525593', '40702810000000000003', 0, 402)");
    const CKVCompanyServices services = Services();
    CKVCompanyBankAccountViewDlg accounts(nullptr, services, 1);
    accounts.show();
    QApplication::processEvents();
    EXPECT_TRUE(accounts.windowTitle().contains(QStringLiteral("Банковские реквизиты")));
    ASSERT_EQ(accounts.GridCtrl()->Model()->rowCount(), 2);
    accounts.GridCtrl()->selectRow(0);
    accounts.OnDelete();
    EXPECT_EQ(Texts().back(), LoadResString(286));
    accounts.GridCtrl()->selectRow(1);
    portal->Uploads().Clear();
    accounts.OnMakeCurrent();
    WaitForWork(accounts);
    WaitForWork(accounts);
    EXPECT_TRUE(accounts.m_Changed);
    EXPECT_EQ(EditsOf("BankDetails", "PUT"), 1u);
    // The refresh brought the portal's one account back.
    EXPECT_EQ(accounts.GridCtrl()->Model()->rowCount(), 1);
}

}  // namespace

namespace {

TEST(CompanyMapLink, TheAddressIsEncodedInBracesAndAnEmptyOneOpensNothing)
{
    EXPECT_EQ(MakeMapUrl("https://maps.example/?text={address}", L""), L"");
    EXPECT_EQ(MakeMapUrl("https://maps.example/?text={address}", L"Москва, ул. Лесная & 5#"),
              L"https://maps.example/?text=%7B%D0%9C%D0%BE%D1%81%D0%BA%D0%B2%D0%B0%2C%20%D1%83%D0%BB.%20"
              L"%D0%9B%D0%B5%D1%81%D0%BD%D0%B0%D1%8F%20%26%205%23%7D");
}

TEST_F(CompanyDlgsTest, TheAddressButtonsOpenTheMapOnlyForAText)
{
    Refresh();
    // Company 2 shows the default contract (Qt's PDF module leaks on the
    // demo's malformed one).
    CKVCopmanyDlg card(nullptr, Services(), 2);
    card.findChild<QToolButton*>(QStringLiteral("1124-browse"))->click();
    card.Tab1()->Edit(1126)->clear();
    card.findChild<QToolButton*>(QStringLiteral("1126-browse"))->click();
    const auto opened = desktop.opener.Opened();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].rfind(L"https://yandex.ru/maps/?text=%7B", 0), 0u);
}

}  // namespace

// A worker's database error (or any other) is logged; the window's end of
// the work still runs, so the window leaves its busy state.
TEST(WindowWorkers, AFailedWorkStillRunsItsEnd)
{
    const std::function<void()> failures[] = {
        [] { throw SQLite::ExceptionThrow("database is locked"); },
        [] { throw std::runtime_error("no memory"); },
        [] { throw 7; },
    };
    for (const auto& failure : failures) {
        QObject window;
        CKVWindowWorkers workers(&window);
        bool done = false;
        workers.Run(failure, [&done] { done = true; });
        EXPECT_TRUE(QTest::qWaitFor([&done] { return done; }, 10000));
        EXPECT_FALSE(workers.IsRunning());
    }
}
