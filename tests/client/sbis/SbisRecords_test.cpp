/*
 * Checks the records exchanged with the document service: small wrappers that keep a text next to
 * the flag, code, number or time read from it, the larger records built from these wrappers, and
 * the choice of a signing certificate. Texts in the records are in the ANSI code page, so the
 * fixture selects code page 1251 before each test and A() converts the UTF-8 literals for
 * comparison. Setting a text updates the derived value, and text that is not recognised gives a
 * fallback value instead of an error. The later tests rely on that when they check what the
 * various clearing methods reset and what they keep.
 */
#include "sbis/SbisRecords.h"

#include <gtest/gtest.h>

#include <set>

#include "shared/Base64.h"
#include "shared/DateTime.h"
#include "shared/TextConv.h"
#include "support/TimeZoneScope.h"

namespace {

// Gives a UTF-8 literal in the form the records hold. The result depends on the code page set in
// SetUp, so call it from inside a test, not from a static initialiser.
std::string A(const char* utf8)
{
    return Utf8ToAnsi(utf8);
}

class SbisRecordsTest : public ::testing::Test {
protected:
    void SetUp() override { SetAnsiCodePage(1251); }
};

// --- conversions ---------------------------------------------------------------

TEST_F(SbisRecordsTest, YesNoTextsAndTheirReading)
{
    EXPECT_EQ(YesNoText(true), A("Да"));
    EXPECT_EQ(YesNoText(false), A("Нет"));
    EXPECT_TRUE(ParseYesNo(A("Да")));
    // Near misses read as false without any error: other letter case, a trailing space, an empty
    // text and English words. A caller therefore can't tell "Нет" from an unknown text by the flag
    // alone.
    for (const char* text : {"Нет", "", "да", "ДА", "Да ", "true", "1", "Yes"})
        EXPECT_FALSE(ParseYesNo(A(text))) << text;
    // The flag follows the text wherever a record takes one.
    CSbisYesNo value;
    value.SetText(A("Да"));
    EXPECT_TRUE(value.Flag);
    // An unknown text is stored as it came and lowers the flag that the previous text had raised,
    // so the two members can't disagree after SetText.
    value.SetText("true");
    EXPECT_FALSE(value.Flag);
    EXPECT_EQ(value.Text, "true");
    // The opposite direction: Set starts from the flag and replaces the stale "true" with the
    // service's own word.
    value.Set(true);
    EXPECT_EQ(value.Text, A("Да"));
}

TEST_F(SbisRecordsTest, DirectionsMapExactly)
{
    EXPECT_EQ(DirectionText(0), A("Исходящий"));
    EXPECT_EQ(DirectionText(1), A("Входящий"));
    // Code 2 stands for "no direction" and has an empty text, as has any other tested code outside
    // 0 and 1.
    for (int code : {2, -1, 3, 100})
        EXPECT_EQ(DirectionText(code), "") << code;
    EXPECT_EQ(DirectionFromText(A("Входящий")), 1);
    EXPECT_EQ(DirectionFromText(A("Исходящий")), 0);
    EXPECT_EQ(DirectionFromText(A("входящий")), 2);  // exact comparison
    EXPECT_EQ(DirectionFromText(""), 2);
    CSbisTextDirection direction;
    // A new record starts at 2 and not at 0, because 0 already means outgoing and an unset
    // direction must not pass for one.
    EXPECT_EQ(direction.Code, 2);
    direction.SetText(A("Входящий"));
    EXPECT_EQ(direction.Code, 1);
}

TEST_F(SbisRecordsTest, DocumentKindsByTable)
{
    const std::pair<int32_t, const char*> table[] = {
        {0, "НакладнаяВх"}, {1, "АктСверИсх"}, {2, "АктСверВх"},  {3, "ДоговорИсх"},   {4, "ДоговорВх"},  {5, "ФактураИсх"},
        {6, "ФактураВх"},   {7, "АктВрВх"},    {8, "КоррИсх"},    {9, "КоррВх"},       {10, "СчетИсх"},   {11, "СчетВх"},
        {12, "ЗаказИсх"},   {13, "ЗаказВх"},   {14, "ДокОтгрИсх"}, {15, "ДокОтгрВх"},
    };
    // Each pair is checked both ways, so a row that is shifted or misspelt in just one of the two
    // lookups still shows up.
    for (const auto& [code, name] : table) {
        EXPECT_EQ(DocumentKindName(code), A(name)) << code;
        EXPECT_EQ(DocumentKindFromName(A(name)), code) << name;
    }
    // The table ends at 15, and 16, one past it, is the code for an unknown kind. It has no name,
    // just as an unknown name gives 16.
    EXPECT_EQ(DocumentKindName(16), "");
    EXPECT_EQ(DocumentKindName(-1), "");
    // This is the start of "НакладнаяВх", the name of code 0. It must give 16, which shows that
    // whole names are compared and not prefixes.
    EXPECT_EQ(DocumentKindFromName(A("Накладная")), 16);
    EXPECT_EQ(DocumentKindFromName(""), 16);
    CSbisTextKind kind;
    EXPECT_EQ(kind.Code, 16);
    kind.SetText(A("ДокОтгрИсх"));
    EXPECT_EQ(kind.Code, 14);
}

TEST_F(SbisRecordsTest, NumbersAreReadAsAtolDoes)
{
    // Leading blanks and tabs are skipped, one sign is taken, and reading stops at the first
    // character that is not a digit, so "12abc" gives 12 and "-" gives 0. Values out of range stop
    // at the 32-bit limits: 3000000000 becomes 2147483647. The lowest value is written as a
    // subtraction because 2147483648 by itself does not fit an int.
    const std::pair<const char*, int32_t> table[] = {
        {"", 0},        {"7", 7},           {"  42", 42},       {"\t-3", -3},        {"+5", 5},
        {"12abc", 12},  {"abc", 0},         {"-", 0},           {"2147483647", 2147483647},
        {"3000000000", 2147483647},         {"-99999999999999999999", -2147483647 - 1},
    };
    for (const auto& [text, number] : table)
        EXPECT_EQ(SbisTextToNumber(text), number) << text;
    CSbisNavigation navigation;
    navigation.SetPage(3);
    // The default page size is 10. Both setters fill the text that goes into a request, and the
    // number is kept in step with it.
    navigation.SetDefaultPageSize();
    EXPECT_EQ(navigation.Страница.Text, "3");
    EXPECT_EQ(navigation.РазмерСтраницы.Text, "10");
    EXPECT_EQ(navigation.РазмерСтраницы.Number, 10);
}

TEST_F(SbisRecordsTest, TimesFollowTheirParser)
{
    CSbisTextTime date;
    // A date alone means midnight UTC: 1614902400 is 18691 whole days of 86400 seconds.
    date.SetDateText("05.03.2021");
    EXPECT_EQ(date.Time, 1614902400);
    // A failed parse must reset Time to 0 and not leave the value of the previous date, while the
    // text stays readable as it was given.
    date.SetDateText("not a date");
    EXPECT_EQ(date.Time, 0);
    EXPECT_EQ(date.Text, "not a date");
    date.SetDateText("");
    EXPECT_EQ(date.Time, 0);
    CSbisTextTime moment;
    // The form with a time of day adds 30 minutes to the same midnight: 1614902400 + 1800 =
    // 1614904200.
    moment.SetDateTimeText("05.03.2021 00:30:00");
    EXPECT_EQ(moment.Time, 1614904200);
}

TEST_F(SbisRecordsTest, DateFromTimeIsTheUtcDateInEveryZone)
{
    const int64_t time = 1614904200;  // 05.03.2021 00:30 UTC
    // In POSIX zone strings a positive number lies west of UTC. At 00:30 UTC the local date under
    // EST5 and HST10 is still 04.03.2021, so a conversion through local time would fail for those
    // two, while MSK-3 covers the east.
    for (const char* zone : {"UTC0", "EST5", "MSK-3", "HST10"}) {
        kv::test::TimeZoneScope scope(zone);
        CSbisDocument document;
        document.SetDateFromTime(time);
        EXPECT_EQ(document.Дата.Text, "05.03.2021") << zone;
        EXPECT_EQ(document.Дата.Time, time);
    }
}

// --- records ---------------------------------------------------------------------

TEST_F(SbisRecordsTest, ParticipantSettersFillTheNamedPartAndClearKeepsTheRole)
{
    CSbisParticipant participant;
    // The second argument picks the part to fill. Both parts can hold values at once, and
    // IsLegalEntity is a separate member set by the caller.
    participant.SetInn(L"7701234567", CSbisParticipant::LegalEntityPart);
    participant.SetKpp(L"770101001", CSbisParticipant::LegalEntityPart);
    participant.SetInn(L"500100732259", CSbisParticipant::PersonPart);
    participant.SetSurname(L"Иванов");
    participant.SetFirstName(L"Пётр");
    participant.SetPatronymic(L"Сергеевич");
    participant.IsLegalEntity = true;
    EXPECT_EQ(participant.СвЮЛ.ИНН, "7701234567");
    EXPECT_EQ(participant.СвЮЛ.КПП, "770101001");
    EXPECT_EQ(participant.СвФЛ.ИНН, "500100732259");
    EXPECT_EQ(participant.СвФЛ.КПП, "");
    EXPECT_EQ(participant.СвФЛ.Фамилия, A("Иванов"));
    EXPECT_EQ(participant.СвФЛ.Имя, A("Пётр"));
    EXPECT_EQ(participant.СвФЛ.Отчество, A("Сергеевич"));

    // Clear empties both parts but leaves IsLegalEntity alone, so code that reuses a participant
    // for another kind of party must set the role itself.
    participant.Clear();
    EXPECT_TRUE(participant.IsLegalEntity);
    EXPECT_EQ(participant.СвЮЛ.ИНН, "");
    EXPECT_EQ(participant.СвФЛ.Фамилия, "");
}

TEST_F(SbisRecordsTest, DocumentClearRestoresDefaultsButKeepsParticipantRoles)
{
    CSbisDocument document;
    EXPECT_EQ(document.Тип.Code, 16);
    EXPECT_EQ(document.Направление.Code, 2);
    document.Идентификатор = "id";
    document.SetDate("01.02.2023 10:00:00");
    document.SetNumber("A-1");
    document.SetOutgoing();
    document.SetKindShipmentOut();
    document.Состояние.Код.SetText("3");
    // The two roles differ on purpose of the checks below: the organisation must still be a legal
    // entity after Clear and the counterparty must still be a person.
    document.НашаОрганизация.IsLegalEntity = true;
    document.НашаОрганизация.SetInn(L"7701", CSbisParticipant::LegalEntityPart);
    document.Контрагент.IsLegalEntity = false;
    document.AddAttachment("a.xml", "x", 1);
    document.Этап.emplace_back();
    document.Редакция.emplace_back();

    EXPECT_EQ(document.Направление.Text, A("Исходящий"));
    EXPECT_EQ(document.Тип.Text, A("ДокОтгрИсх"));
    EXPECT_EQ(document.Тип.Code, 14);
    EXPECT_NE(document.Дата.Time, 0);

    document.Clear();
    EXPECT_EQ(document.Идентификатор, "");
    EXPECT_EQ(document.Дата.Time, 0);
    EXPECT_EQ(document.Номер, "");
    // The cleared kind is the unknown code 16 and not 0, which would read as "НакладнаяВх". The
    // direction goes back to 2 for the same reason.
    EXPECT_EQ(document.Тип.Code, 16);
    EXPECT_EQ(document.Тип.Text, "");
    EXPECT_EQ(document.Направление.Code, 2);
    EXPECT_EQ(document.Состояние.Код.Number, 0);
    EXPECT_TRUE(document.Вложение.empty());
    EXPECT_TRUE(document.Этап.empty());
    EXPECT_TRUE(document.Редакция.empty());
    EXPECT_EQ(document.НашаОрганизация.СвЮЛ.ИНН, "");
    EXPECT_TRUE(document.НашаОрганизация.IsLegalEntity);
    EXPECT_FALSE(document.Контрагент.IsLegalEntity);
}

TEST_F(SbisRecordsTest, AttachmentsCarryBase64AndTheirOwnIdentifiers)
{
    CSbisDocument document;
    const std::string act = "<Файл ИдФайл=\"act\"/>";
    // The explicit length of 9 counts three control bytes and the six letters of "binary". Without
    // it the string would end at the leading zero byte and the test would encode nothing.
    const std::string invoice = std::string("\0\1\2binary", 9);
    document.AddAttachment("DP_IAKTPRM.xml", act.data(), act.size());
    document.AddAttachment("ON_SFACT.xml", invoice.data(), invoice.size());
    ASSERT_EQ(document.Вложение.size(), 2u);
    EXPECT_EQ(document.Вложение[0].Файл.Имя, "DP_IAKTPRM.xml");
    EXPECT_EQ(Base64DecodeToString(document.Вложение[0].Файл.ДвоичныеДанные), act);
    EXPECT_EQ(document.Вложение[1].Файл.Имя, "ON_SFACT.xml");
    EXPECT_EQ(Base64DecodeToString(document.Вложение[1].Файл.ДвоичныеДанные), invoice);
    std::set<std::string> ids;
    for (const auto& attachment : document.Вложение) {
        const std::string& id = attachment.Идентификатор;
        // The length is asserted first because the loop relies on the layout 8-4-4-4-12: 32
        // lower-case hex digits and 4 hyphens, which sit at positions 8, 13, 18 and 23.
        ASSERT_EQ(id.size(), 36u);
        for (size_t i = 0; i < id.size(); ++i) {
            if (i == 8 || i == 13 || i == 18 || i == 23)
                EXPECT_EQ(id[i], '-');
            else
                EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(id[i])) && !std::isupper(static_cast<unsigned char>(id[i])))
                    << id;
        }
        ids.insert(id);
        // AddAttachment fills the identifier, the file name and the data. The type and the date
        // stay empty.
        EXPECT_EQ(attachment.Тип, "");
        EXPECT_EQ(attachment.Дата.Time, 0);
    }
    EXPECT_EQ(ids.size(), 2u);
}

TEST_F(SbisRecordsTest, CopiesAreDeep)
{
    CSbisDocument original;
    original.AddAttachment("a", "1", 1);
    CSbisStage stage;
    CSbisAction action;
    CSbisCertificate certificate;
    certificate.Отпечаток = "AB12";
    action.Сертификат.push_back(certificate);
    stage.Действие.push_back(action);
    original.Этап.push_back(stage);

    // The nested lists hold their elements by value, so a change three levels down in the copy
    // must not reach the original. Callers use such copies to send one document through several
    // steps.
    CSbisDocument copy = original;
    copy.Вложение[0].Файл.Имя = "b";
    copy.Этап[0].Действие[0].Сертификат[0].Отпечаток = "CD34";
    EXPECT_EQ(original.Вложение[0].Файл.Имя, "a");
    EXPECT_EQ(original.Этап[0].Действие[0].Сертификат[0].Отпечаток, "AB12");
}

TEST_F(SbisRecordsTest, ClearsOfFilterActionStageCertificateAndError)
{
    CSbisDocumentFilter filter;
    EXPECT_EQ(filter.Направление, 2);
    EXPECT_EQ(filter.Тип, 16);
    filter.SetMask(L"Акт 7");
    EXPECT_EQ(filter.Маска, A("Акт 7"));
    filter.Навигация.SetPage(4);
    filter.IncludeCounterparty = true;
    filter.ДатаС.SetDateText("01.01.2024");
    // Reset also reaches into nested members: the page loses both its text and its number, and the
    // counterparty is no longer included.
    filter.Reset();
    EXPECT_EQ(filter.Маска, "");
    EXPECT_EQ(filter.Навигация.Страница.Text, "");
    EXPECT_EQ(filter.Навигация.Страница.Number, 0);
    EXPECT_FALSE(filter.IncludeCounterparty);
    EXPECT_EQ(filter.ДатаС.Time, 0);

    CSbisAction action;
    action.Название = "x";
    action.SetRequiresSigning(true);
    action.SetOutgoing();
    action.Сертификат.emplace_back();
    // Unlike a stage, which drops its actions on Clear, an action keeps its certificate list. Code
    // that reuses an action has to empty that list itself.
    action.Clear();
    EXPECT_EQ(action.Название, "");
    EXPECT_FALSE(action.ТребуетПодписания.Flag);
    EXPECT_EQ(action.Направление.Code, 2);
    EXPECT_EQ(action.Сертификат.size(), 1u);  // kept

    CSbisStage stage;
    stage.Действие.emplace_back();
    stage.Служебный.Set(true);
    stage.Clear();
    EXPECT_TRUE(stage.Действие.empty());
    EXPECT_FALSE(stage.Служебный.Flag);

    CSbisCertificate certificate;
    certificate.Отпечаток = "AB";
    certificate.Ключ.Активирован.Set(true);
    certificate.ДействителенПо.SetDateText("01.01.2030");
    certificate.Clear();
    EXPECT_TRUE(certificate.Отпечаток.empty());
    EXPECT_FALSE(certificate.Ключ.Активирован.Flag);
    EXPECT_EQ(certificate.ДействителенПо.Time, 0);

    CSbisError error;
    error.code = 5;
    error.message = A("Ошибка");
    error.data.error_code = 7;
    EXPECT_EQ(error.GetMessage(), L"Ошибка");
    // Clear resets the code and the message, and the nested data needs its own call. Clearing an
    // error completely therefore takes both Clear and ClearData.
    error.Clear();
    EXPECT_EQ(error.code, 0);
    EXPECT_EQ(error.message, "");
    EXPECT_EQ(error.data.error_code, 7);  // only ClearData empties data
    error.ClearData();
    EXPECT_EQ(error.data.error_code, 0);
}

// --- signing certificate ---------------------------------------------------------

CSbisCertificate Certificate(const std::string& inn, const char* validTo, bool qualified = true, bool activated = true,
                             const char* thumbprint = "0A1B2C")
{
    // With the default arguments the certificate is eligible apart from its date and INN, so a
    // case changes just the property it is about.
    CSbisCertificate c;
    c.ИНН = inn;
    c.ДействителенПо.SetDateText(validTo);
    c.Квалифицированный.Set(qualified);
    c.Ключ.Активирован.Set(activated);
    c.Отпечаток = thumbprint;
    // The name joins INN and date, for example "2/01.06.2026", so a test can tell which list entry
    // was chosen.
    c.Название = inn + "/" + validTo;
    return c;
}

TEST_F(SbisRecordsTest, SigningCertificateIsTheFirstEligibleOfTheInn)
{
    const int64_t midnight = ParseDateString("01.06.2025");
    // A date that failed to parse would give 0, and the cases below would then compare against the
    // wrong moment.
    ASSERT_GT(midnight, 0);
    struct Case {
        const char* name;
        std::vector<CSbisCertificate> list;
        std::string inn;
        int64_t now;
        const char* chosen;  // Название, nullptr when none
    };
    // The valid-to time must lie strictly after now: equal is refused, one second later is
    // accepted. A missing or unreadable date has time 0 and so counts as expired. Among several
    // eligible entries the list order decides, not the longest validity: of 2020, 2026 and 2027
    // the second is taken.
    const Case cases[] = {
        {"empty list", {}, "", midnight - 10, nullptr},
        {"valid to equals now", {Certificate("1", "01.06.2025")}, "", midnight, nullptr},
        {"valid to one second later", {Certificate("1", "01.06.2025")}, "", midnight - 1, "1/01.06.2025"},
        {"no valid-to date", {Certificate("1", "")}, "", midnight, nullptr},
        {"unparsable valid-to", {Certificate("1", "завтра")}, "", midnight, nullptr},
        {"not qualified", {Certificate("1", "01.06.2026", false)}, "", midnight, nullptr},
        {"key not activated", {Certificate("1", "01.06.2026", true, false)}, "", midnight, nullptr},
        {"no thumbprint", {Certificate("1", "01.06.2026", true, true, "")}, "", midnight, nullptr},
        {"empty inn takes the first eligible",
         {Certificate("1", "01.06.2020"), Certificate("2", "01.06.2026"), Certificate("3", "01.06.2027")},
         "",
         midnight,
         "2/01.06.2026"},
        {"another inn is passed over",
         {Certificate("2", "01.06.2026"), Certificate("3", "01.06.2024"), Certificate("3", "01.06.2027")},
         "3",
         midnight,
         "3/01.06.2027"},
        {"inn compared without Latin case", {Certificate("ab12", "01.06.2026")}, "AB12", midnight, "ab12/01.06.2026"},
        {"no certificate of the inn", {Certificate("2", "01.06.2026")}, "3", midnight, nullptr},
    };
    for (const Case& c : cases) {
        // The output starts with a certificate that would itself be eligible, so a failed search
        // that left it untouched would be noticed.
        CSbisCertificate out = Certificate("stale", "01.01.2099");
        const bool found = SelectSigningCertificate(c.list, out, c.inn, c.now);
        EXPECT_EQ(found, c.chosen != nullptr) << c.name;
        if (c.chosen) {
            EXPECT_EQ(out.Название, c.chosen) << c.name;
            EXPECT_EQ(out.Отпечаток, "0A1B2C") << c.name;
        } else {
            EXPECT_EQ(out.Название, "") << c.name;  // cleared
            EXPECT_TRUE(out.Отпечаток.empty()) << c.name;
        }
    }
}

TEST_F(SbisRecordsTest, SigningCertificateAgainstTheClock)
{
    CSbisCertificate out;
    // Without a time argument the clock is used. The years 2999 and 2000 lie far enough from today
    // to keep both results stable.
    EXPECT_TRUE(SelectSigningCertificate({Certificate("1", "01.01.2999")}, out, "1"));
    EXPECT_FALSE(SelectSigningCertificate({Certificate("1", "01.01.2000")}, out, "1"));
}

}  // namespace
