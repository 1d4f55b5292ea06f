// The company card's rules over the refreshed demo data: details, checks in
// their order, payload, save, contract commands, contract PDF and names.
#include <gtest/gtest.h>

#include "Dialogs/company/CompanyCard.h"
#include "KVRowVersStore.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "client/Dialogs/company/CompanyTestSupport.h"
#include "shared/BankChecks.h"
#include "demo/DemoFiles.h"
#include "shared/ResString.h"
#include "shared/TextConv.h"
#include "support/TimeZoneScope.h"

namespace {

// The GUID of counterparty 1's contract in the demo data, braces included. The command test
// compares it as narrow text, and the PDF test widens it for LoadContractRecord.
const std::string kContract = "{7E9A1C3B-5D2F-4A6C-8B0E-1F3D5C7A9B22}";

// The base fixture supplies the database, the fake portal and Refresh(). Tests that need stored
// rows call Refresh() before they load a card.
class CompanyCardTest : public kv::test::CompanyPortalTest {
protected:
    // Values that pass every check for the card.
    static CKVCompanyCardValues Passing(bool entity)
    {
        CKVCompanyCardValues v;
        v.JurAddress = L"г. Москва, ул. Лесная, д. 5";
        // Both numbers carry a true control digit. For the entity, 102770000000 % 11 is 8, the
        // 13th digit; for the individual, 30469000000000 % 13 is 3, the 15th. Changing another
        // digit without recomputing the last one would make the passing cases fail.
        v.Ogrn = entity ? L"1027700000008" : L"304690000000003";
        // Index 0 is "not chosen" and Validate refuses it, so the passing values need a real item.
        v.taxIndex = 2;
        if (!entity) {
            v.IndividualNameF = L"Петров";
            v.IndividualNameI = L"Алексей";
            v.IndividualNameO = L"Викторович";
        }
        return v;
    }
};

TEST_F(CompanyCardTest, TheDetailsRowFillsBothPages)
{
    Refresh();
    CKVCompanyCard card(1, Environment());
    // The card's kind comes from the stored rows, so the refresh has to come first. Over an empty
    // database the same counterparty 1 reads as an individual, which the test of the checks' order
    // relies on.
    card.LoadCompanyState();
    EXPECT_TRUE(card.IsEntity());
    EXPECT_EQ(card.OgrnLength(), 13);
    EXPECT_FALSE(card.ContractIsSigned());
    EXPECT_EQ(card.ListName(), L"ООО \"Аптека Здоровье\"");
    CKVCompanyCardValues v;
    ASSERT_TRUE(card.LoadDetails(v));
    EXPECT_EQ(v.Inn, L"7701234560");
    EXPECT_EQ(v.Kpp, L"770101001");
    EXPECT_EQ(v.Ogrn, L"1027700000008");
    EXPECT_EQ(v.IdCompany, L"1");
    EXPECT_EQ(v.taxIndex, 1);
    EXPECT_EQ(v.JurAddress, L"г. Москва, ул. Лесная, д. 5");
    EXPECT_EQ(v.Manager, L"Иванова Мария Петровна");
    EXPECT_EQ(v.Bik, L"040025225");
    EXPECT_EQ(v.Ks, L"30101810700250000225");
    EXPECT_EQ(v.Rs, L"40702810200000000001");
    EXPECT_EQ(v.BankName, L"АО Банк Пример");
    // The row version stays in the card and is not one of the edited values; MakePayload later
    // puts it into the model.
    EXPECT_GT(card.RowVer(), 0);
    EXPECT_EQ(card.TaxTypes().front(), L"Не выбрана");

    CKVCompanyCard individual(2, Environment());
    individual.LoadCompanyState();
    EXPECT_FALSE(individual.IsEntity());
    EXPECT_EQ(individual.OgrnLength(), 15);

    // No details for -1 or an unknown company.
    CKVCompanyCard none(-1, Environment());
    EXPECT_FALSE(none.LoadDetails(v));
    CKVCompanyCard unknown(99, Environment());
    EXPECT_FALSE(unknown.LoadDetails(v));
    EXPECT_FALSE(unknown.HasDetails());
}

// The INN's control digits (10 digits for a company, 12 for an individual):
// the demo data must hold real-looking numbers, not only ones of the right
// length.
bool InnHolds(const std::wstring& inn)
{
    // Indexes the string without a bounds check, so it may be called only after the length has
    // been tested.
    auto digit = [&](size_t i) { return static_cast<int>(inn[i] - L'0'); };
    // Weighs the digits from the left, then takes the sum modulo 11, with a remainder of 10
    // counting as 0. For 7701234560 the sum is 14+28+0+3+10+27+16+30+48 = 176, and 176 % 11 = 0
    // matches the last digit.
    auto control = [&](std::initializer_list<int> weights) {
        int sum = 0, i = 0;
        for (int w : weights)
            sum += w * digit(i++);
        return sum % 11 % 10;
    };
    if (inn.size() == 10)
        return control({2, 4, 10, 3, 5, 9, 4, 6, 8}) == digit(9);
    // Twelve digits have two control digits. The second sum has eleven weights because it also
    // covers the first control digit, at index 10, so a wrong digit there can upset both
    // comparisons.
    if (inn.size() == 12)
        return control({7, 2, 4, 10, 3, 5, 9, 4, 6, 8}) == digit(10) &&
               control({3, 7, 2, 4, 10, 3, 5, 9, 4, 6, 8}) == digit(11);
    return false;
}

TEST_F(CompanyCardTest, TheDemoCompaniesSaveUnchanged)
{
    // What the demo portal serves passes the card's own checks as it comes,
    // so saving a demo company without a change is not refused.
    Refresh();
    // One legal entity and one individual, so both OGRN lengths and both INN lengths are
    // exercised.
    for (int id : {1, 2}) {
        SCOPED_TRACE(id);
        CKVCompanyCard card(id, Environment());
        card.LoadCompanyState();
        CKVCompanyCardValues v;
        ASSERT_TRUE(card.LoadDetails(v));
        EXPECT_EQ(card.Validate(v), L"");
        EXPECT_TRUE(InnHolds(v.Inn)) << WideToUtf8(v.Inn);
        // A counterparty may have no bank account. The account checks need the BIK stored beside
        // the account, so they run only where there is a settlement account.
        if (!v.Rs.empty()) {
            EXPECT_TRUE(CheckSettlementAccount(v.Rs, v.Bik)) << WideToUtf8(v.Rs);
            EXPECT_TRUE(CheckCorrespondentAccount(v.Ks, v.Bik)) << WideToUtf8(v.Ks);
        }
    }
}

TEST_F(CompanyCardTest, TheChecksComeInTheirOrder)
{
    CKVCompanyCard entity(1, Environment());
    entity.LoadCompanyState();  // empty database: not a legal entity
    // A second name for the same object, so that the cases below read as what the card takes
    // itself for: an individual.
    CKVCompanyCard& individual = entity;
    // The change is a plain function pointer, so the lambdas in the table cannot capture anything;
    // each one works only on the values it is handed.
    struct Case {
        const char* name;
        void (*change)(CKVCompanyCardValues&);
        unsigned text;  // 0: passes
    };
    // Rows that break two fields prove the order. "surname" also clears the first name and still
    // expects 219, not 243; "empty OGRN" also clears the tax system and expects 213, not 237. The
    // "OGRN letters" value keeps 15 characters, so the length check lets it through to the check
    // for letters.
    const Case cases[] = {
        {"passes", [](CKVCompanyCardValues&) {}, 0},
        {"legal address before anything", [](CKVCompanyCardValues& v) { v.JurAddress.clear(); v.Ogrn.clear(); }, 240},
        {"surname", [](CKVCompanyCardValues& v) { v.IndividualNameF.clear(); v.IndividualNameI.clear(); }, 219},
        {"first name", [](CKVCompanyCardValues& v) { v.IndividualNameI.clear(); }, 243},
        {"patronymic", [](CKVCompanyCardValues& v) { v.IndividualNameO.clear(); v.taxIndex = 0; }, 221},
        {"empty OGRN", [](CKVCompanyCardValues& v) { v.Ogrn.clear(); v.taxIndex = 0; }, 213},
        {"OGRN length", [](CKVCompanyCardValues& v) { v.Ogrn = L"1027700000008"; }, 231},
        {"OGRN letters", [](CKVCompanyCardValues& v) { v.Ogrn = L"30469000000000A"; }, 228},
        {"OGRN control digit", [](CKVCompanyCardValues& v) { v.Ogrn = L"304690000000002"; }, 233},
        {"tax system", [](CKVCompanyCardValues& v) { v.taxIndex = 0; }, 237},
    };
    for (const Case& c : cases) {
        // Starts from fresh passing values, so one case's damage does not leak into the next.
        CKVCompanyCardValues v = Passing(false);
        c.change(v);
        // Zero stands for "passes" and is turned into an empty string here instead of being looked
        // up as a resource.
        EXPECT_EQ(individual.Validate(v), c.text ? LoadResString(c.text) : std::wstring()) << c.name;
    }

    // A legal entity: no name fields needed, 13 digits.
    Refresh();
    // The first card took its state from the empty database, so a new one is loaded after the
    // refresh to be seen as a legal entity.
    CKVCompanyCard legal(1, Environment());
    legal.LoadCompanyState();
    CKVCompanyCardValues v = Passing(true);
    EXPECT_EQ(legal.Validate(v), L"");
    // A valid number of an individual is still refused here: the length is judged by the card's
    // kind, and 15 digits are wrong for an entity just as 13 are for an individual.
    v.Ogrn = L"304690000000003";
    EXPECT_EQ(legal.Validate(v), LoadResString(231));
}

TEST_F(CompanyCardTest, ThePayloadCarriesTheIndividualsNamesOnlyForAnIndividual)
{
    Refresh();
    CKVCompanyCard legal(1, Environment());
    legal.LoadCompanyState();
    CKVCompanyCardValues v;
    ASSERT_TRUE(legal.LoadDetails(v));
    // A surname left in the values of a legal entity must not reach the portal. The card's kind
    // decides, not whether the field is filled.
    v.IndividualNameF = L"Лишнее";
    Osprin::models::Company model;
    legal.MakePayload(v, model);
    EXPECT_FALSE(model.IndividualSurname);
    EXPECT_FALSE(model.IndividualName);
    ASSERT_TRUE(model.TaxSystem);
    EXPECT_EQ(*model.TaxSystem, 1);
    ASSERT_TRUE(model.IdCompany);
    EXPECT_EQ(*model.IdCompany, 1);
    EXPECT_EQ(*model.RowVer, legal.RowVer());
    const std::string json = MakeCompanyJson(model);
    // An unset field is left out of the JSON altogether; it is not sent as an empty text.
    EXPECT_EQ(json.find("IndividualSurname"), std::string::npos) << json;
    EXPECT_NE(json.find("\"TaxSystem\":\"Common\""), std::string::npos) << json;
    EXPECT_NE(json.find("Лесная"), std::string::npos) << json;

    CKVCompanyCard individual(2, Environment());
    individual.LoadCompanyState();
    ASSERT_TRUE(individual.LoadDetails(v));
    v.taxIndex = 7;  // beyond the tax systems
    // The model of the legal entity is reused, so the names checked below were set by this call.
    individual.MakePayload(v, model);
    ASSERT_TRUE(model.IndividualSurname);
    EXPECT_EQ(*model.IndividualSurname, WideToAnsi(L"Петров"));
    EXPECT_EQ(*model.TaxSystem, 0);
}

// The list holds exactly the portal's tax systems, each at its own value:
// an item posts its own system, and a system the portal stored shows its
// own item.
TEST_F(CompanyCardTest, EveryTaxItemIsThePortalsSystemOfItsValue)
{
    // One number serves as the stored IdTaxSystem, the position in the list and the value in the
    // model. For example, 3 is the fourth item, and it is posted as "Imputed".
    const struct {
        int32_t value;
        const wchar_t* item;
        const char* posted;
    } systems[] = {
        {0, L"Не выбрана", "Unknown"}, {1, L"ОСНО", "Common"}, {2, L"УСН", "Simple"},
        {3, L"ЕНВД", "Imputed"},      {4, L"ПСН", "Patent"},
    };
    Refresh();
    CKVCompanyCard card(1, Environment());
    card.LoadCompanyState();
    const std::vector<std::wstring> items = card.TaxTypes();
    // Fatal on purpose: the loop below indexes the items by value and would run past the end of a
    // shorter list.
    ASSERT_EQ(items.size(), std::size(systems));
    for (const auto& system : systems) {
        SCOPED_TRACE(system.posted);
        EXPECT_EQ(items[static_cast<size_t>(system.value)], system.item);
        // Changes the stored row behind the card's back. LoadDetails has to read it again for the
        // index below to follow.
        g_pDataBase->exec("update CompanyList set IdTaxSystem=" + std::to_string(system.value) + " where IdCompany=1");
        CKVCompanyCardValues v;
        ASSERT_TRUE(card.LoadDetails(v));
        EXPECT_EQ(v.taxIndex, system.value);
        Osprin::models::Company model;
        card.MakePayload(v, model);
        ASSERT_TRUE(model.TaxSystem);
        EXPECT_EQ(*model.TaxSystem, system.value);
        const std::string json = MakeCompanyJson(model);
        EXPECT_NE(json.find(std::string("\"TaxSystem\":\"") + system.posted + "\""), std::string::npos) << json;
    }
}

// A database made before the list was corrected gets the portal's list
// when it is opened again.
class CompanyTaxTypes : public kv::test::DbTest {
protected:
    std::string List()
    {
        // Flattens the table into "id=text;" pairs, so one comparison covers the number of rows,
        // their ids and their texts.
        std::string text;
        SQLite::Statement query(*g_pDataBase, "select ID, TAX_TYPE_STR from COMPANY_TAXTYPES order by ID;");
        while (query.executeStep())
            text += query.getColumn(0).getString() + "=" + query.getColumn(1).getString() + ";";
        return text;
    }
};

TEST_F(CompanyTaxTypes, AnOlderListIsCorrectedWhenTheDatabaseOpens)
{
    const std::string portals = "0=Не выбрана;1=ОСНО;2=УСН;3=ЕНВД;4=ПСН;";
    Open(exePath);
    EXPECT_EQ(List(), portals);
    g_pDataBase->exec("delete from COMPANY_TAXTYPES");
    // The older list has another system at 4 and the patent system at 5. Adding missing rows would
    // not be enough: row 4 has to change its text and row 5 has to go.
    g_pDataBase->exec("insert into COMPANY_TAXTYPES (ID, TAX_TYPE_STR) values (0, 'Не выбрана'), (1, 'ОСНО'), "
                      "(2, 'УСН'), (3, 'ЕНВД'), (4, 'ЕСХН'), (5, 'ПСН')");
    // The correction is made on opening, so the database must be closed and opened again for it to
    // run.
    Close();
    Open(exePath);
    EXPECT_EQ(List(), portals);
}

TEST_F(CompanyCardTest, ASaveWithAChangedTaxSystemResetsTheBonuses)
{
    Refresh();
    CKVCompanyCard card(1, Environment());
    card.LoadCompanyState();
    CKVCompanyCardValues v;
    ASSERT_TRUE(card.LoadDetails(v));
    // The demo row holds system 1, so 2 is a real change; the saves below that pass true as the
    // last argument send this model.
    v.taxIndex = 2;
    Osprin::models::Company model;
    card.MakePayload(v, model);
    // Drops whatever was recorded earlier, so the count of one edit below belongs to this save.
    portal->Uploads().Clear();
    // The bonuses would come again from the portal; keep it from answering
    // them. The portal takes the card, but the refresh after it fails: the
    // save is done, told with the refresh's failure.
    portal->SetFault("BonusTotal", kv::fakes::FakePortal::Fault::Http(500, "{}"));
    portal->SetFault("BonusDetail", kv::fakes::FakePortal::Fault::Http(500, "{}"));
    // Makes sure there is a bonus row to lose; without it, the zero count below could prove
    // nothing.
    g_pDataBase->exec("insert into BonusTotal (IdCompany) values (1)");
    ASSERT_EQ(SaveCompany(*web, model, true), ePortalOutcome::DoneNotRefreshed) << web->f_LastError;
    EXPECT_EQ(web->LastFailure().kind, CKVPortalFailure::eKind::kHttpStatus);
    // The session is closed even though the refresh after the save failed.
    EXPECT_FALSE(web->IsLoggedIn());
    EXPECT_EQ(Count("BonusTotal"), 0);
    EXPECT_EQ(Count("BonusDetail"), 0);
    const auto edits = portal->Uploads().Edits();
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].method, "POST");
    EXPECT_EQ(edits[0].resource, "Company");
    EXPECT_NE(edits[0].body.find("\"TaxSystem\":\"Simple\""), std::string::npos);

    // Refused: nothing reset, the error kept for the message.
    portal->ClearFaults();
    // Fills the bonuses again now that the faults are gone, so the refused save has rows that it
    // must leave alone.
    ASSERT_NO_THROW(RunCompanyRefresh(*web));
    const int64_t bonuses = Count("BonusTotal");
    portal->Uploads().SetEditAnswer("Company", "false");
    EXPECT_EQ(SaveCompany(*web, model, true), ePortalOutcome::Failed);
    EXPECT_EQ(Count("BonusTotal"), bonuses);
    // The web service was given a pointer to these settings, so the new password is used at the
    // next log-in without building the service again.
    settings.password = L"неверный";
    EXPECT_EQ(SaveCompany(*web, model, false), ePortalOutcome::NotLoggedIn);
    EXPECT_FALSE(web->GetLastErrorText().empty());
}

TEST_F(CompanyCardTest, MarkingTheContractReadWritesOnlyLocally)
{
    Refresh();
    CKVCompanyCard card(1, Environment());
    card.LoadCompanyState();
    EXPECT_FALSE(card.ContractIsRead());
    // The number of requests after the refresh; the same number at the end shows that marking the
    // contract did not contact the portal.
    const size_t before = portal->Requests().size();
    ASSERT_TRUE(card.MarkContractRead());
    EXPECT_TRUE(card.ContractIsRead());
    // Loads the state again from the database, which shows that the mark was stored and not merely
    // kept in the card.
    card.LoadCompanyState();
    EXPECT_TRUE(card.ContractIsRead());
    EXPECT_EQ(portal->Requests().size(), before);
    CKVCompanyCard none(2, Environment());
    EXPECT_FALSE(none.MarkContractRead());
}

TEST_F(CompanyCardTest, TheContractCommandAsksAndSendsTheOppositeState)
{
    Refresh();
    CKVCompanyCard card(1, Environment());
    CKVContractSign sign;
    // Starts as true, so the false expected below must have been written by the call.
    bool noContract = true;
    // The card is asked without LoadCompanyState. The first argument is the present state: false
    // brings the question for signing and prepares isSigned = true, and true does the reverse.
    EXPECT_EQ(card.PrepareContractCommand(false, sign, noContract), LoadResString(211));
    EXPECT_FALSE(noContract);
    EXPECT_TRUE(sign.isSigned);
    EXPECT_EQ(sign.guidProdContract, kContract);
    EXPECT_EQ(sign.prodContractRowVer, 55);

    // The stored contract is changed along with the argument below, so the two agree.
    g_pDataBase->exec("update ProdContractList set IsSigned = 1");
    EXPECT_EQ(card.PrepareContractCommand(true, sign, noContract), LoadResString(251));
    EXPECT_FALSE(sign.isSigned);

    CKVCompanyCard without(2, Environment());
    // Without a contract there is no question to ask: the text is empty and the flag gives the
    // reason.
    EXPECT_EQ(without.PrepareContractCommand(false, sign, noContract), L"");
    EXPECT_TRUE(noContract);
}

TEST_F(CompanyCardTest, TheContractPdfFallsBackToTheArchivesDefault)
{
    Refresh();
    std::vector<uint8_t> own = LoadCompanyContractPdf(1, nullptr, resources.get());
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(std::string(own.begin(), own.end()), kv::demo::ContractPdf());

    // Counterparty 2 has no contract, so this is the default document. Only its size and signature
    // are checked here, and the bytes serve as the reference for the next case.
    std::vector<uint8_t> fallback = LoadCompanyContractPdf(2, nullptr, resources.get());
    ASSERT_GT(fallback.size(), 100u);
    EXPECT_EQ(std::string(fallback.begin(), fallback.begin() + 5), "%PDF-");

    // A stored but empty PDF must count as no PDF and give the same bytes as the default.
    g_pDataBase->exec("update ProdContractPdf set Data = x''");
    EXPECT_EQ(LoadCompanyContractPdf(1, nullptr, resources.get()), fallback);

    std::vector<CKVContractRecord> records;
    ASSERT_TRUE(LoadContracts(records, nullptr, resources.get()));
    EXPECT_EQ(records.front().Name, L"Маркетинговые услуги");
    CKVContractRecord one;
    EXPECT_TRUE(LoadContractRecord(Utf8ToWide(kContract), one, nullptr, resources.get()));
    EXPECT_EQ(one.IdCompany, 1);
    EXPECT_FALSE(LoadContractRecord(L"{none}", one, nullptr, resources.get()));
}

TEST(ContractNames, FileNameAndTitleOfARecord)
{
    // Fixes the zone so that the expected date does not depend on the machine. At UTC+14 this
    // moment would already be 31 January.
    kv::test::TimeZoneScope zone("UTC");
    CKVContractRecord record;
    record.OperationDate = 1485770400;  // 2017-01-30 10:00 UTC
    record.Name = L"ООО Ромашка";
    // The file name begins with its own underscore and the title with its own space, so after
    // these prefixes the separator appears twice.
    EXPECT_EQ(L"Текст_договора_" + MakeContractFileName(record), L"Текст_договора__от_2017-01-30_ООО Ромашка.pdf");
    EXPECT_EQ(L"Договор " + MakeContractTitle(record), L"Договор  от 2017-01-30 ООО Ромашка");
    // Eight characters that Windows forbids in file names. The file name gets an underscore for
    // each of them, while the title, which is only shown, keeps them.
    record.Name = L"a\\b/c:d?e\"f<g>h|i";
    EXPECT_EQ(MakeContractFileName(record), L"_от_2017-01-30_a_b_c_d_e_f_g_h_i.pdf");
    EXPECT_EQ(MakeContractTitle(record), L" от 2017-01-30 a\\b/c:d?e\"f<g>h|i");
}

}  // namespace
