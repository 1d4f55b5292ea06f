// The program's windows as the program runs them (RunProgramWindows over the
// application's services, the windows opened over the main window), against
// the fake portal, document service and bank services.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <dirent.h>

#include <fstream>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "Dialogs/ActsDlg.h"
#include "Dialogs/BankAccountDlgs.h"
#include "Dialogs/BonusViewDlg.h"
#include "Dialogs/CompanyDlg.h"
#include "Dialogs/CompanyViewDlg.h"
#include "Dialogs/MainDlg.h"
#include "Dialogs/SettingsDlg.h"
#include "Dialogs/WindowOpeners.h"
#include "Dialogs/model/PortalRunGuard.h"
#include "app/KolvaneApp.h"
#include "client/Dialogs/acts/ActsTestSupport.h"
#include "client/Dialogs/model/MainDlgTestSupport.h"
#include "fakes/FakeBankServices.h"
#include "rest/CurlWrapper.h"

namespace kv::test {

inline std::string ThreadName(const std::string& commFile)
{
    std::ifstream in(commFile);
    std::string name;
    std::getline(in, name);
    return name;
}

// The threads of the process without a name of their own: the ones
// std::thread starts (they keep the name of the thread that started them,
// while Qt names its threads). The fakes' servers start theirs beforehand.
inline size_t UnnamedThreads()
{
    const std::string own = ThreadName("/proc/self/comm");
    size_t count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks)) {
            if (entry->d_name[0] == '.')
                continue;
            count += ThreadName(std::string("/proc/self/task/") + entry->d_name + "/comm") == own ? 1 : 0;
        }
        ::closedir(tasks);
    }
    return count;
}

// Runs `step` on the first modal window of type T once it is open (at most
// once); the timer goes with the returned handle.
template <typename T>
std::unique_ptr<QTimer> WhenOpen(std::function<void(T&)> step)
{
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(10);
    QTimer* raw = timer.get();
    QObject::connect(raw, &QTimer::timeout, raw, [raw, step] {
        if (auto* window = dynamic_cast<T*>(QApplication::activeModalWidget())) {
            raw->stop();
            step(*window);
        }
    });
    timer->start();
    return timer;
}

class ProgramWindowsTest : public MainDlgTest {
public:
    static void Click(QWidget& window, int id)
    {
        auto* button = window.findChild<QPushButton*>(QString::number(id));
        ASSERT_NE(button, nullptr) << id;
        button->click();
    }

    CKVCompanyServices CompanyServices()
    {
        CKVCompanyServices services;
        services.web = service.get();
        services.resources = resources.get();
        services.tables = connection->GetTablesList();
        services.bank.creditOrgHost = banks->BaseUrl();
        services.bank.directoryUrl = banks->BaseUrl();
        services.bank.caFile = banks->CaFile().string();
        return services;
    }
    kv::fakes::FakePortal& Portal() { return *portal; }
    kv::fakes::FakeBankServices& Banks() { return *banks; }

protected:
    void SetUp() override
    {
        MainDlgTest::SetUp();
        edi = std::make_unique<kv::test::EdiSide>(m_dir / "sbis");
        banks = std::make_unique<kv::fakes::FakeBankServices>(m_dir / "banks");
        // The program trusts the document service's authority as the INI
        // file's "CaFile" makes it do.
        ASSERT_TRUE(SetExtraCaFile(edi->fake->CaFile().string()));
        edi->settings->ExchangeServers = {Utf8ToWide(portal->BaseUrl())};
        edi->settings->SaveExchangeServers();
        // A company that may sign and its act, waiting to be signed.
        g_pDataBase->exec(R"(
insert into CompanyList (IdCompany, Name, IsEntity, Tin, Trrc, IdTaxSystem)
values (907, 'ООО Ромашка', 1, '7701234567', '770101001', 2);
insert into ProdContractList (GuidProdContract, IdCompany, IsSigned, IsRead, OperationDate) values ('C907', 907, 1, 1, 1);
insert into ProdActList (GuidProdAct, IdCompany, DocNum, DocDate, TotalSum, TotalSumVat, IdDocState, Signed, PRINTED)
values ('A907', 907, '907', )" + std::to_string(kv::test::March(5)) + R"(, 3150, 525, 3, 0, 0);
insert into ProdActXml (guidProdAct, Data) values ('A907', cast('<Файл ИдФайл="A907"/>' as blob));
)");
        app.p_WebService = service.get();
        app.p_Settings = edi->settings.get();
        app.p_SecretStore = edi->store.get();
        app.p_ResWorker = resources.get();
        app.p_Connection = connection.get();
        app.p_Variables = variables.get();
        app.p_Status = status.get();
        app.p_Paths = paths.get();
        app.p_Ini = &ini;
        g_pApp = &app;
        savedOpeners = WindowOpeners();
        savedFont = QApplication::font();
    }

    void TearDown() override
    {
        // What the application's teardown does once the windows are gone.
        g_pApp = nullptr;
        WindowOpeners() = savedOpeners;
        QApplication::setFont(savedFont);
        QApplication::setQuitOnLastWindowClosed(true);
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
        SetExtraCaFile(std::string());
        service.reset();
        edi.reset();
        banks.reset();
        MainDlgTest::TearDown();
    }

    // The program's windows until the end: `open` runs on the main window
    // once it is there (it may open a modal window and return only at the
    // end); once `working` holds, the end comes as an end signal brings it.
    // Then every worker the windows started has ended.
    void RunUntilEnd(const std::function<void(CKVMainDlg&)>& open, const std::function<bool()>& working)
    {
        const size_t before = UnnamedThreads();
        QPointer<CKVMainDlg> main;
        bool opened = false;
        bool ended = false;
        QElapsedTimer clock;
        clock.start();
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!main) {
                for (QWidget* window : QApplication::topLevelWidgets())
                    if (auto* found = dynamic_cast<CKVMainDlg*>(window))
                        main = found;
            }
            if (!main || ended)
                return;
            if (!opened) {
                opened = true;
                QTimer::singleShot(0, main, [&] { open(*main); });
                return;
            }
            if (working() || clock.elapsed() > 60000) {
                EXPECT_LT(clock.elapsed(), 60000) << "the worker did not start";
                ended = true;
                main->EndProgram();
            }
        });
        poll.start();
        RunProgramWindows(app);
        poll.stop();
        EXPECT_TRUE(ended);
        // A thread an earlier test left to end by itself may be gone by now:
        // only more threads than before show a worker that outlived its window.
        EXPECT_LE(UnnamedThreads(), before) << "a worker outlived its window";
        EXPECT_FALSE(CPortalRunGuard::Instance().IsHeld());
    }

    // The program's windows until `script` (run on the main window once it
    // is there, with the windows' own event loops turning) returns; then the
    // end comes as an end signal brings it.
    void RunProgram(const std::function<void(CKVMainDlg&)>& script)
    {
        QPointer<CKVMainDlg> main;
        bool started = false;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (QWidget* window : QApplication::topLevelWidgets())
                if (auto* found = dynamic_cast<CKVMainDlg*>(window))
                    main = found;
            if (!main || started)
                return;
            started = true;
            poll.stop();
            QTimer::singleShot(0, main, [&] {
                script(*main);
                main->EndProgram();
            });
        });
        poll.start();
        RunProgramWindows(app);
        EXPECT_TRUE(started);
        EXPECT_FALSE(CPortalRunGuard::Instance().IsHeld());
    }

    size_t Calls(const char* method) const
    {
        size_t n = 0;
        for (const kv::fakes::FakeSbis::Call& call : edi->fake->Calls())
            n += call.method == method ? 1 : 0;
        return n;
    }
    int64_t SignedDate() { return Count("select ifnull(SignedDate, 0) from ProdActList where GuidProdAct = 'A907'"); }

    std::unique_ptr<kv::test::EdiSide> edi;
    std::unique_ptr<kv::fakes::FakeBankServices> banks;
    CKolvaneApp app;
    CKVWindowOpeners savedOpeners;
    QFont savedFont;
};

}  // namespace kv::test
