/*
 * Compares the JSON requests built for the document service with their full expected text,
 * character by character, so member order and omitted members are checked too. Records are filled
 * in the ANSI code page, while the finished request is UTF-8 and comes back in a secure string.
 * The builder numbers its requests, which makes the order of calls inside a test part of the
 * expected text. Whether an empty value is left out or written as "" depends on the request and
 * the member, and the cases below set out both.
 */
#include "sbis/SbisRequestBuilder.h"

#include <gtest/gtest.h>

#include "shared/TextConv.h"

namespace {

std::string A(const char* utf8)
{
    return Utf8ToAnsi(utf8);
}

// Copies by size and not up to a zero byte, so a stray zero inside or after the request would make
// the comparison fail.
std::string Text(const esapi::SecureStringA& request)
{
    return std::string(request.data(), request.size());
}

class SbisBuilderTest : public ::testing::Test {
protected:
    void SetUp() override { SetAnsiCodePage(1251); }
    // GoogleTest creates a new fixture for each test, so each one starts with a fresh builder and
    // its first request has id 1.
    CSbisRequestBuilder builder;
};

CSbisCertificate Signer()
{
    CSbisCertificate c;
    c.Название = A("Подпись директора");
    c.Отпечаток = "9F8E";
    c.ИНН = "7701234567";
    c.ФИО = A("Иванов Иван");
    c.ДействителенПо.SetDateText("31.12.2030");
    c.ДействителенС.SetDateText("01.01.2024");
    c.Квалифицированный.Set(true);
    // The job title is filled although the expected certificate JSON has no such member, so
    // writing it by accident would break the comparison.
    c.Должность = A("Не пишется");
    return c;
}

TEST_F(SbisBuilderTest, EnvelopeOrderIdsAndUtf8)
{
    EXPECT_EQ(Text(builder.BuildVersionInfo()),
              R"({"jsonrpc":"2.0","method":"СБИС.ИнформацияОВерсии","params":{"Параметр":{}},"id":1})");
    EXPECT_EQ(Text(builder.BuildVersionInfo()),
              R"({"jsonrpc":"2.0","method":"СБИС.ИнформацияОВерсии","params":{"Параметр":{}},"id":2})");
    EXPECT_EQ(builder.GetRequestCount(), 2u);
    // The counter belongs to the builder object: after two requests from the first builder, a new
    // one starts at 1 again.
    CSbisRequestBuilder fresh;
    EXPECT_NE(Text(fresh.BuildReadDocument("d-1")).find(R"("id":1})"), std::string::npos);
}

TEST_F(SbisBuilderTest, LogInCertificatesAndReadBodies)
{
    // The quote inside the password must arrive as a backslash and a quote. Unescaped, it would
    // end the JSON string early and spoil the request.
    EXPECT_EQ(Text(builder.BuildLogIn(esapi::SecureStringA(A("Админ").c_str()), esapi::SecureStringA(A("пароль\"1").c_str()))),
              R"({"jsonrpc":"2.0","method":"СБИС.Аутентифицировать","params":{"Логин":"Админ","Пароль":"пароль\"1"},"id":1})");
    EXPECT_EQ(Text(builder.BuildCertificateList(esapi::SecureStringA("7701234567"), true)),
              R"({"jsonrpc":"2.0","method":"СБИС.СписокСертификатов","params":{"Фильтр":{"ИНН":"7701234567","Квалифицированный":"Да"}},"id":2})");
    // An empty INN is still written as "", as is the empty identifier of the read request below.
    // Dropping the member would change the shape of the request.
    EXPECT_EQ(Text(builder.BuildCertificateList(esapi::SecureStringA(""), false)),
              R"({"jsonrpc":"2.0","method":"СБИС.СписокСертификатов","params":{"Фильтр":{"ИНН":"","Квалифицированный":"Нет"}},"id":3})");
    EXPECT_EQ(Text(builder.BuildReadDocument("")),
              R"({"jsonrpc":"2.0","method":"СБИС.ПрочитатьДокумент","params":{"Документ":{"Идентификатор":""}},"id":4})");
}

TEST_F(SbisBuilderTest, DocumentListFilters)
{
    CSbisDocumentFilter empty;
    // Page 0 is a real page and is written as "0". Of the unset members, the direction and the
    // kind appear as "", while the date and the mask are left out.
    empty.Навигация.SetPage(0);
    empty.Навигация.SetDefaultPageSize();
    EXPECT_EQ(Text(builder.BuildDocumentList(empty)),
              R"({"jsonrpc":"2.0","method":"СБИС.СписокДокументов","params":{"Фильтр":{"Направление":"","Тип":"",)"
              R"("Навигация":{"Страница":"0","РазмерСтраницы":"10"}}},"id":1})");

    // Person with an empty КПП; legal entity with an empty КПП; everything set.
    CSbisDocumentFilter full;
    full.ДатаС.SetDateText("01.01.2024");
    full.Направление = kSbisDirectionOutgoing;
    full.SetMaskText(A("Акт-7"));
    full.Тип = 14;
    full.IncludeOurOrganization = true;
    full.IncludeCounterparty = true;
    // The flag chooses which part is written: СвФЛ for a person, СвЮЛ for a legal entity. The
    // expected members follow the builder's fixed order, with the surname last, whatever the order
    // of the setter calls.
    full.НашаОрганизация.IsLegalEntity = false;
    full.НашаОрганизация.SetInn(L"500100732259", CSbisParticipant::PersonPart);
    full.НашаОрганизация.SetSurname(L"Иванов");
    full.НашаОрганизация.SetFirstName(L"Иван");
    full.НашаОрганизация.SetPatronymic(L"Иванович");
    full.НашаОрганизация.СвФЛ.Телефон = "+7";  // never written
    full.Контрагент.IsLegalEntity = true;
    full.Контрагент.SetInn(L"7701234567", CSbisParticipant::LegalEntityPart);
    full.Контрагент.СвЮЛ.Название = A("ООО \"Ромашка\"");
    full.Контрагент.СвЮЛ.КодФилиала = "1";  // never written
    // Both parties have an empty КПП and it is left out. No page was set this time, so the
    // navigation object stays but is empty. Kind code 14 is written as its name, "ДокОтгрИсх".
    EXPECT_EQ(Text(builder.BuildDocumentList(full)),
              R"({"jsonrpc":"2.0","method":"СБИС.СписокДокументов","params":{"Фильтр":{"ДатаС":"01.01.2024",)"
              R"("Направление":"Исходящий","Маска":"Акт-7",)"
              R"("НашаОрганизация":{"СвФЛ":{"ИНН":"500100732259","Имя":"Иван","Отчество":"Иванович","Фамилия":"Иванов"}},)"
              R"("Контрагент":{"СвЮЛ":{"ИНН":"7701234567","Название":"ООО \"Ромашка\""}},)"
              R"("Тип":"ДокОтгрИсх","Навигация":{}}},"id":2})");

    // Participants that are not included are not written at all.
    full.IncludeOurOrganization = false;
    full.IncludeCounterparty = false;
    // Both participants still hold their values here; the two Include flags alone keep them out of
    // the request.
    const std::string text = Text(builder.BuildDocumentList(full));
    EXPECT_EQ(text.find("НашаОрганизация"), std::string::npos);
    EXPECT_EQ(text.find("Контрагент"), std::string::npos);
}

TEST_F(SbisBuilderTest, WriteFormWithAttachmentsAndNoStage)
{
    CSbisDocument document;
    document.SetDate("05.03.2021");
    document.SetNumber("A-7");  // not written
    document.SetOutgoing();      // not written
    document.SetKindShipmentOut();
    document.НашаОрганизация.IsLegalEntity = true;
    document.НашаОрганизация.SetInn(L"7701234567", CSbisParticipant::LegalEntityPart);
    document.НашаОрганизация.SetKpp(L"770101001", CSbisParticipant::LegalEntityPart);
    document.Контрагент.IsLegalEntity = true;
    document.AddAttachment("DP_IAKTPRM.xml", "<a/>", 4);
    document.AddAttachment("ON_SFACT.xml", "<b/>", 4);
    // The identifiers are made when the attachment is added, so the expected text has to take them
    // from the record.
    const std::string id0 = document.Вложение[0].Идентификатор;
    const std::string id1 = document.Вложение[1].Идентификатор;
    // The four bytes of "<a/>" become "PGEvPg==": three bytes fill the first four characters and
    // the last byte needs two more and the padding. The counterparty has a role but no texts, so
    // it is written as an empty СвЮЛ object and not left out.
    EXPECT_EQ(Text(builder.BuildWriteDocument(document)),
              R"({"jsonrpc":"2.0","method":"СБИС.ЗаписатьДокумент","params":{"Документ":{"Вложение":[)"
              R"({"Идентификатор":")" + id0 + R"(","Файл":{"Имя":"DP_IAKTPRM.xml","ДвоичныеДанные":"PGEvPg=="}},)"
              R"({"Идентификатор":")" + id1 + R"(","Файл":{"Имя":"ON_SFACT.xml","ДвоичныеДанные":"PGIvPg=="}}],)"
              R"("Дата":"05.03.2021","Тип":"ДокОтгрИсх",)"
              R"("НашаОрганизация":{"СвЮЛ":{"ИНН":"7701234567","КПП":"770101001"}},"Контрагент":{"СвЮЛ":{}}}},"id":1})");

    // Without attachments there is no "Вложение"; an attachment without an
    // identifier or file texts keeps its "Файл" object.
    CSbisDocument bare;
    bare.Вложение.emplace_back();
    // A participant that nobody filled counts as a person and gives an empty СвФЛ object. The
    // empty date and kind are not written at all.
    EXPECT_EQ(Text(builder.BuildWriteDocument(bare)),
              R"({"jsonrpc":"2.0","method":"СБИС.ЗаписатьДокумент","params":{"Документ":{"Вложение":[{"Файл":{}}],)"
              R"("НашаОрганизация":{"СвФЛ":{}},"Контрагент":{"СвФЛ":{}}}},"id":2})");
}

TEST_F(SbisBuilderTest, StageInTheWriteAndTheExecuteForm)
{
    // One document goes through three requests. Writing and preparing share one form, with the
    // stage, its action and the certificate as single objects; executing puts actions and
    // certificates into arrays, adds the stage's identifier even when empty, and writes the unset
    // members of an action as "".
    CSbisDocument document;
    document.Идентификатор = "doc-1";
    document.SetDate("05.03.2021");
    document.Примечание = A("Примечание");
    CSbisStage stage;
    stage.Название = A("Отправка");
    CSbisAction send;
    send.Название = A("Отправить");
    send.SetRequiresSigning(true);
    send.SetRequiresComment(false);
    // Setting this has no effect on the expected text of either form, unlike the signing and
    // comment flags next to it.
    send.SetRequiresDecryption(false);
    send.SetOutgoing();
    send.Сертификат.push_back(Signer());
    CSbisCertificate second = Signer();
    second.Отпечаток = "0000";
    send.Сертификат.push_back(second);
    CSbisAction other;
    other.Название = A("Отклонить");
    stage.Действие = {send, other};
    // The second stage must appear in none of the requests: just the first stage of the list is
    // sent.
    document.Этап = {stage, CSbisStage()};

    const std::string head = R"("Дата":"05.03.2021","Идентификатор":"doc-1","Примечание":"Примечание",)"
                             R"("НашаОрганизация":{"СвФЛ":{}},"Контрагент":{"СвФЛ":{}},)";
    const std::string certificate = R"({"Название":"Подпись директора","Отпечаток":"9F8E","ИНН":"7701234567",)"
                                    R"("ФИО":"Иванов Иван","ДействителенПо":"31.12.2030","ДействителенС":"01.01.2024",)"
                                    R"("Квалифицированный":"Да"})";
    // Differs from the first certificate in its thumbprint alone. It is expected in the execute
    // form and must be missing from the write form, which carries the first certificate.
    const std::string secondCertificate = R"({"Название":"Подпись директора","Отпечаток":"0000","ИНН":"7701234567",)"
                                          R"("ФИО":"Иванов Иван","ДействителенПо":"31.12.2030","ДействителенС":"01.01.2024",)"
                                          R"("Квалифицированный":"Да"})";
    // Write form: the first stage's first action, as objects.
    const std::string writeForm = R"({"Документ":{)" + head +
                                  R"("Этап":{"Название":"Отправка","Действие":{"Название":"Отправить","ТребуетПодписания":"Да",)"
                                  R"("ТребуетКомментария":"Нет","Направление":"Исходящий","Сертификат":)" +
                                  certificate + "}}}}";
    EXPECT_EQ(Text(builder.BuildWriteDocument(document)),
              R"({"jsonrpc":"2.0","method":"СБИС.ЗаписатьДокумент","params":)" + writeForm + R"(,"id":1})");
    // Preparing takes exactly the parameters of writing, so only the method name and the id
    // differ.
    EXPECT_EQ(Text(builder.BuildPrepareAction(document)),
              R"({"jsonrpc":"2.0","method":"СБИС.ПодготовитьДействие","params":)" + writeForm + R"(,"id":2})");
    // Execute form: every action in an array, every certificate in an array.
    EXPECT_EQ(Text(builder.BuildExecuteAction(document)),
              R"({"jsonrpc":"2.0","method":"СБИС.ВыполнитьДействие","params":{"Документ":{)" + head +
                  R"("Этап":{"Название":"Отправка","Идентификатор":"","Действие":[)"
                  R"({"Название":"Отправить","ТребуетПодписания":"Да","ТребуетКомментария":"Нет","Направление":"Исходящий",)"
                  R"("Сертификат":[)" + certificate + "," + secondCertificate + R"(]},)"
                  R"({"Название":"Отклонить","ТребуетПодписания":"","ТребуетКомментария":"","Направление":"","Сертификат":[]}]}}},"id":3})");

    // A stage without actions: an empty action object in the write form.
    CSbisDocument empty;
    empty.Этап.emplace_back();
    // An action object is written even when the stage has no action, so taking the first action
    // must cope with an empty list.
    EXPECT_NE(Text(builder.BuildWriteDocument(empty)).find(R"("Этап":{"Название":"","Действие":{}})"), std::string::npos);
}

}  // namespace
