/*
 * Feeds JSON answers through CSbisDesialization and compares the records it fills with expected
 * values. Each answer is a UTF-8 literal that Body turns into ANSI text; a Read method then parses
 * it and writes into a record or list passed by reference. What happens to the old content
 * differs: ReadError and ReadCertificates wipe it first, while ReadDocument and ReadDocumentList
 * keep what the answer does not name and append to lists. Many tests therefore start from
 * pre-filled records. The last group covers the depth and size limits of the parser and the
 * decoding of escapes.
 */
#include "sbis/SbisDesialization.h"

#include <gtest/gtest.h>

#include "sbis/SbisJson.h"
#include "shared/TextConv.h"

namespace {

// Answers are written here in UTF-8 and reach the readers as the transport
// hands them over: in the ANSI code page.
esapi::SecureStringA Body(const std::string& utf8)
{
    // The copy goes by iterators, so the length of the literal is kept and an empty answer stays
    // an empty string.
    return SbisAnswerToAnsi(esapi::SecureStringA(utf8.begin(), utf8.end()));
}

// Expected Cyrillic text has to pass the same conversion as the answer, or the comparison would
// set UTF-8 bytes against code page bytes. Pure ASCII values such as "A1B2" have the same bytes in
// both and are compared without it.
std::string A(const char* utf8)
{
    return Utf8ToAnsi(utf8);
}

// GoogleTest builds a new fixture, and with it a new reader, for each test. Inside one test the
// same reader serves several answers, so nothing may carry over from one call to the next except
// through the record the test passes in.
class SbisReaderTest : public ::testing::Test {
protected:
    // Body and A both depend on the current ANSI code page. 1251 has the Russian letters used
    // here; with a page lacking them the expected and the read texts would both lose letters, and
    // the comparisons would prove little.
    void SetUp() override { SetAnsiCodePage(1251); }
    CSbisDesialization reader;
};

// --- errors ----------------------------------------------------------------------

TEST_F(SbisReaderTest, ErrorObjectsAndStrings)
{
    // Texts are held in UTF-8 and converted in the loop; name only labels a failure. The two
    // numbers are separate: code is the member of the error object itself, errorCode the
    // error_code inside its data, as -32001 and 401 in the first case.
    struct Case {
        const char* name;
        const char* body;
        int32_t code;
        const char* message;
        const char* details;
        const char* type;
        const char* classid;
        int32_t errorCode;
    };
    // A member of the wrong type counts as missing: the code "401" in quotes gives 0, while the
    // number 401 is taken. 4294967296 is 2^32, too large for the 32-bit field, and gives 0. An
    // error that is a plain string becomes code -1 and type "error", with the text in both message
    // and details. An error that is neither object nor string, like 42, leaves the record blank.
    const Case cases[] = {
        {"full object",
         R"({"jsonrpc":"2.0","error":{"code":-32001,"message":"Сессия истекла","details":"Войдите снова","type":"error",
             "data":{"classid":"{abc}","error_code":401}},"id":1})",
         -32001, "Сессия истекла", "Войдите снова", "error", "{abc}", 401},
        {"code as a string", R"({"error":{"code":"401","message":"m"}})", 0, "m", "", "", "", 0},
        {"code as a number", R"({"error":{"code":401}})", 401, "", "", "", "", 0},
        {"code beyond 32 bits", R"({"error":{"code":4294967296}})", 0, "", "", "", "", 0},
        {"members of other types", R"({"error":{"message":5,"details":null,"type":[],"data":{"classid":1,"error_code":"7"}}})",
         0, "", "", "", "", 0},
        {"data not an object", R"({"error":{"code":3,"data":"x"}})", 3, "", "", "", "", 0},
        {"error as a string", R"({"error":"Внутренняя ошибка"})", -1, "Внутренняя ошибка", "Внутренняя ошибка", "error", "", 0},
        {"error of another type", R"({"error":42})", 0, "", "", "", "", 0},
        {"no error member", R"({"result":{}})", 0, "", "", "", "", 0},
        {"not JSON", "<html>502</html>", 0, "", "", "", "", 0},
        {"empty", "", 0, "", "", "", "", 0},
        {"root not an object", R"(["error"])", 0, "", "", "", "", 0},
    };
    for (const Case& c : cases) {
        CSbisError error;
        // The record starts with leftovers, so a member that ReadError failed to reset would show
        // up as 99 or "stale". This holds for unreadable and empty answers too: they must end with
        // code 0 and empty texts, not with the previous error.
        error.code = 99;
        error.message = "stale";
        error.details = "stale";
        error.type = "stale";
        reader.ReadError(Body(c.body), error);
        EXPECT_EQ(error.code, c.code) << c.name;
        EXPECT_EQ(error.message, A(c.message)) << c.name;
        EXPECT_EQ(error.details, A(c.details)) << c.name;
        EXPECT_EQ(error.type, c.type) << c.name;
        EXPECT_EQ(error.data.classid, c.classid) << c.name;
        EXPECT_EQ(error.data.error_code, c.errorCode) << c.name;
    }
}

// --- version, certificates -------------------------------------------------------

TEST_F(SbisReaderTest, VersionInfoReadsOnlyItsTwoMembers)
{
    CSbisVersionInfo info;
    reader.ReadVersionInfo(Body(R"({"result":{"ВнешнийИнтерфейс":{"Версия":"24.1","ДатаВремяЗапроса":"01.02.2024 10:00:00","Прочее":"x"}}})"),
                           info);
    EXPECT_EQ(info.Версия, "24.1");
    EXPECT_EQ(info.ДатаВремяЗапроса, "01.02.2024 10:00:00");
    // Three answers that lack the wanted object at different depths: a string in its place, a
    // string as the result, and no JSON at all. In each the old version survives, so unlike
    // ReadError this method does not reset its record.
    CSbisVersionInfo kept;
    kept.Версия = "old";
    reader.ReadVersionInfo(Body(R"({"result":{"ВнешнийИнтерфейс":"24.1"}})"), kept);
    reader.ReadVersionInfo(Body(R"({"result":"x"})"), kept);
    reader.ReadVersionInfo(Body("not json"), kept);
    EXPECT_EQ(kept.Версия, "old");
}

TEST_F(SbisReaderTest, CertificatesAreReadByTheTableAndTheListEmptiedFirst)
{
    // The two entries present beforehand must go. The answer holds two objects and the number 7,
    // which is skipped, so the size is again 2; appending without emptying would give 4.
    std::vector<CSbisCertificate> list(2);
    reader.ReadCertificates(Body(R"({"result":{"Сертификат":[
        {"ДвоичныеДанные":"TUlJ","ДействителенПо":"31.12.2030","ДействителенС":"01.01.2024","Должность":"Директор",
         "ИНН":"7701234567","Издатель":"УЦ","Квалифицированный":"Да","Название":"Ключ","Отпечаток":"A1B2",
         "СерийныйНомер":"0F","ФИО":"Иванов И. И.","Ключ":{"Активирован":"Да","СпособАктивации":"Облако","Тип":"Сервер"}},
        7,
        {"Квалифицированный":true,"Ключ":"нет"}]}})"),
                            list);
    ASSERT_EQ(list.size(), 2u);
    const CSbisCertificate& c = list[0];
    EXPECT_EQ(c.ДвоичныеДанные, "TUlJ");
    EXPECT_EQ(c.ДействителенПо.Text, "31.12.2030");
    // The date is read as day.month.year at midnight UTC: 31.12.2030 gives 1924905600 and
    // 01.01.2024 gives 1704067200. A shift by the local time zone would make these numbers depend
    // on the machine.
    EXPECT_EQ(c.ДействителенПо.Time, 1924905600);
    EXPECT_EQ(c.ДействителенС.Time, 1704067200);
    EXPECT_EQ(c.Должность, A("Директор"));
    EXPECT_EQ(c.ИНН, "7701234567");
    EXPECT_EQ(c.Издатель, A("УЦ"));
    EXPECT_TRUE(c.Квалифицированный.Flag);
    EXPECT_EQ(c.Название, A("Ключ"));
    EXPECT_EQ(c.Отпечаток, "A1B2");
    EXPECT_EQ(c.СерийныйНомер, "0F");
    EXPECT_EQ(c.ФИО, A("Иванов И. И."));
    EXPECT_TRUE(c.Ключ.Активирован.Flag);
    EXPECT_EQ(c.Ключ.СпособАктивации, A("Облако"));
    EXPECT_EQ(c.Ключ.Тип, A("Сервер"));
    // A boolean where the service sends "Да" reads as no text.
    EXPECT_FALSE(list[1].Квалифицированный.Flag);
    EXPECT_EQ(list[1].Квалифицированный.Text, "");

    // Emptying does not depend on a successful read: a missing list, broken JSON and an empty list
    // all remove the three old entries.
    for (const char* body : {R"({"result":{}})", "not json", R"({"result":{"Сертификат":[]}})"}) {
        std::vector<CSbisCertificate> stale(3);
        reader.ReadCertificates(Body(body), stale);
        EXPECT_TRUE(stale.empty()) << body;
    }
}

// --- document lists ----------------------------------------------------------------

TEST_F(SbisReaderTest, DocumentListAppendsObjectsAndReadsNavigation)
{
    std::vector<CSbisDocument> list;
    CSbisNavigation navigation;
    reader.ReadDocumentList(Body(R"({"result":{"Документ":[1,null,{"Номер":"A-1"},{"Номер":"A-2"}],
                                     "Навигация":{"ЕстьЕще":"Да","РазмерСтраницы":"10","Страница":"0"}}})"),
                            list, navigation);
    // The elements 1 and null are no objects and leave no blank records behind, so four elements
    // give two documents.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Номер, "A-1");
    EXPECT_EQ(list[1].Номер, "A-2");
    EXPECT_TRUE(navigation.ЕстьЕще.Flag);
    EXPECT_EQ(navigation.РазмерСтраницы.Number, 10);

    // A second answer appends; ЕстьЕще as a JSON boolean reads as no text.
    reader.ReadDocumentList(Body(R"({"result":{"Документ":[{"Номер":"B-1"}],"Навигация":{"ЕстьЕще":true,"Страница":"1"}}})"),
                            list, navigation);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2].Номер, "B-1");
    EXPECT_FALSE(navigation.ЕстьЕще.Flag);
    EXPECT_EQ(navigation.ЕстьЕще.Text, "");
    EXPECT_EQ(navigation.Страница.Number, 1);
    // When Навигация is present, a member it lacks is cleared: the page size "10" from the first
    // answer is gone because the second does not name it. Only an answer without the whole object
    // leaves the record alone.
    EXPECT_EQ(navigation.РазмерСтраницы.Text, "");

    // Without Навигация the record keeps what it had.
    navigation.ЕстьЕще.Set(true);
    reader.ReadDocumentList(Body(R"({"result":{"Документ":[]}})"), list, navigation);
    EXPECT_TRUE(navigation.ЕстьЕще.Flag);
    EXPECT_EQ(list.size(), 3u);
    // An unreadable answer neither adds to the list nor empties it, in contrast to
    // ReadCertificates.
    reader.ReadDocumentList(Body("garbage"), list, navigation);
    EXPECT_EQ(list.size(), 3u);
}

TEST_F(SbisReaderTest, DocumentReadsEveryMemberOfItsTable)
{
    CSbisDocument document;
    // Set before the read; an answer with only СвЮЛ must leave it true, while the Контрагент
    // below, sent with СвФЛ, must end up false.
    document.НашаОрганизация.IsLegalEntity = true;
    reader.ReadDocument(Body(R"({"result":{
        "Идентификатор":"d1","Дата":"05.03.2021 00:30:00","Номер":"A-7","Сумма":"100.50","Название":"Акт",
        "Примечание":"п","ДатаВремяСоздания":"05.03.2021","Удален":"Нет","Тип":"ДокОтгрИсх","Направление":"Исходящий",
        "СсылкаДляНашаОрганизация":"u1","СсылкаДляКонтрагент":"u2","СсылкаНаАрхив":"u3",
        "Состояние":{"Код":"3","Название":"Отправлен","Описание":"о","Примечание":"п"},
        "Регламент":{"Идентификатор":"r1","Название":"Реализация"},
        "Вложение":[{"Название":"Акт","Идентификатор":"a1","Дата":"05.03.2021 10:00:00","Номер":"1","Сумма":"2",
                     "Направление":"Исходящий","Тип":"АннулПредлож","Подтип":"s","ВерсияФормата":"5.01","Служебный":"Да",
                     "СсылкаНаHTML":"h","СсылкаНаPDF":"p","Удален":"Нет","УдаленКонтрагентом":"Да",
                     "Файл":{"Имя":"DP.xml","Ссылка":"l","ДвоичныеДанные":"QQ==","Хеш":"h1"},
                     "Редакция":{"ДатаВремя":"06.03.2021","Номер":"2"},
                     "Подпись":[{"Сертификат":{"ИНН":"77","Отпечаток":"FF"},"Файл":{"Имя":"sig.p7s"}},"x"]}],
        "Редакция":[{"Актуален":"Да","ДатаВремя":"05.03.2021","Идентификатор":"v1","ПримечаниеИС":"n"}],
        "НашаОрганизация":{"СвЮЛ":{"ИНН":"7701","КПП":"7702","КодФилиала":"0","Название":"ООО Ромашка"}},
        "Контрагент":{"СвФЛ":{"ИНН":"5001","КПП":"","Фамилия":"Петров","Имя":"Пётр","Отчество":"Петрович",
                              "Телефон":"+7","Email":"p@x.ru"}},
        "Подразделение":{"Название":"Склад","Идентификатор":"dep"},
        "Ответственный":{"Фамилия":"Сидоров","Имя":"Сидор","Отчество":"Сидорович","Идентификатор":"r"},
        "Этап":[{"Идентификатор":"s1","Название":"Отправка","Служебный":"Нет",
                 "Действие":[{"Комментарий":"к","Название":"Отправить","ТребуетКомментария":"Нет","ТребуетПодписания":"Да",
                              "ТребуетРасшифровки":"Нет","Направление":"Входящий","Сертификат":[{"ИНН":"1"}]}]}]}})"),
                        document);
    EXPECT_EQ(document.Идентификатор, "d1");
    // Times count seconds from 1970 in UTC. 05.03.2021 alone is 1614902400, as ДатаВремяСоздания
    // shows below; the half hour here adds 1800 and gives 1614904200.
    EXPECT_EQ(document.Дата.Time, 1614904200);
    EXPECT_EQ(document.Номер, "A-7");
    // The amount stays text, so its trailing zero is kept.
    EXPECT_EQ(document.Сумма, "100.50");
    EXPECT_EQ(document.Название, A("Акт"));
    EXPECT_EQ(document.ДатаВремяСоздания.Time, 1614902400);
    EXPECT_FALSE(document.Удален.Flag);
    EXPECT_EQ(document.Тип.Code, 14);
    EXPECT_EQ(document.Направление.Code, 0);
    EXPECT_EQ(document.СсылкаНаАрхив, "u3");
    EXPECT_EQ(document.Состояние.Код.Number, 3);
    EXPECT_EQ(document.Состояние.Название, A("Отправлен"));
    EXPECT_EQ(document.Регламент.Название, A("Реализация"));
    ASSERT_EQ(document.Вложение.size(), 1u);
    const CSbisAttachment& a = document.Вложение[0];
    EXPECT_EQ(a.Тип, SbisAnnulOfferType());
    EXPECT_EQ(a.Дата.Time, 1614938400);
    // An attachment keeps its direction as text, whereas the document's own Направление, sent with
    // the same word, becomes a code.
    EXPECT_EQ(a.Направление, A("Исходящий"));
    EXPECT_TRUE(a.Служебный.Flag);
    EXPECT_FALSE(a.Удален.Flag);
    EXPECT_TRUE(a.УдаленКонтрагентом.Flag);
    EXPECT_EQ(a.Файл.Имя, "DP.xml");
    EXPECT_EQ(a.Файл.Хеш, "h1");
    EXPECT_EQ(a.Редакция.Номер, "2");
    EXPECT_EQ(a.Редакция.ДатаВремя.Time, 1614988800);
    // The second element of the list is the string "x", which is skipped.
    ASSERT_EQ(a.Подпись.size(), 1u);
    EXPECT_EQ(a.Подпись[0].Сертификат.Отпечаток, "FF");
    EXPECT_EQ(a.Подпись[0].Файл.Имя, "sig.p7s");
    ASSERT_EQ(document.Редакция.size(), 1u);
    EXPECT_TRUE(document.Редакция[0].Актуален.Flag);
    EXPECT_EQ(document.Редакция[0].ПримечаниеИС, "n");
    EXPECT_TRUE(document.НашаОрганизация.IsLegalEntity);
    EXPECT_EQ(document.НашаОрганизация.СвЮЛ.Название, A("ООО Ромашка"));
    EXPECT_EQ(document.НашаОрганизация.СвЮЛ.КодФилиала, "0");
    EXPECT_FALSE(document.Контрагент.IsLegalEntity);
    EXPECT_EQ(document.Контрагент.СвФЛ.Отчество, A("Петрович"));
    EXPECT_EQ(document.Контрагент.СвФЛ.Email, "p@x.ru");
    EXPECT_EQ(document.Подразделение.Идентификатор, "dep");
    EXPECT_EQ(document.Ответственный.Фамилия, A("Сидоров"));
    ASSERT_EQ(document.Этап.size(), 1u);
    ASSERT_EQ(document.Этап[0].Действие.size(), 1u);
    const CSbisAction& action = document.Этап[0].Действие[0];
    EXPECT_EQ(action.Комментарий, A("к"));
    EXPECT_TRUE(action.ТребуетПодписания.Flag);
    // An action's direction and certificates are not read from answers.
    EXPECT_EQ(action.Направление.Code, 2);
    // The answer does carry a certificate for this action, with ИНН "1", so the empty list shows
    // that the member was passed over and not merely absent.
    EXPECT_TRUE(action.Сертификат.empty());
}

TEST_F(SbisReaderTest, KindsParticipantsAndMissingParts)
{
    struct Case {
        const char* type;
        int32_t code;
    };
    // An empty type and an unknown one share code 16, so the code alone cannot tell them apart.
    for (const Case& c : {Case{"ДокОтгрИсх", 14}, Case{"", 16}, Case{"Неизвестный", 16}}) {
        CSbisDocument document;
        reader.ReadDocument(Body(std::string(R"({"result":{"Тип":")") + c.type + "\"}}"), document);
        EXPECT_EQ(document.Тип.Code, c.code) << c.type;
    }

    CSbisDocument both;
    // With both СвЮЛ and СвФЛ in the answer, both parts are filled and a flag that was false stays
    // false.
    both.НашаОрганизация.IsLegalEntity = false;
    reader.ReadDocument(Body(R"({"result":{"НашаОрганизация":{"СвЮЛ":{"ИНН":"1"},"СвФЛ":{"ИНН":"2"}},
                                  "Контрагент":{"Прочее":{}}}})"),
                        both);
    EXPECT_FALSE(both.НашаОрганизация.IsLegalEntity);
    EXPECT_EQ(both.НашаОрганизация.СвЮЛ.ИНН, "1");
    EXPECT_EQ(both.НашаОрганизация.СвФЛ.ИНН, "2");

    // The reader does not clear: a document read into keeps what the answer
    // does not name, nested records too; lists are appended to.
    CSbisDocument kept;
    // Контрагент is missing from the answer and Состояние is a number instead of an object; both
    // count as not named, so the old values remain. The one old attachment and the one read make
    // two. A caller who wants only the new answer must pass a fresh document.
    kept.Контрагент.IsLegalEntity = true;
    kept.Состояние.Название = "old";
    kept.Вложение.emplace_back();
    reader.ReadDocument(Body(R"({"result":{"Номер":"1","Состояние":7,"Вложение":[{"Тип":"x"}]}})"), kept);
    EXPECT_TRUE(kept.Контрагент.IsLegalEntity);
    EXPECT_EQ(kept.Состояние.Название, "old");
    EXPECT_EQ(kept.Вложение.size(), 2u);

    // None of these has an object under result in a root object. An error answer is among them:
    // the document stays as it was and does not itself show that the read brought nothing.
    for (const char* body : {"not json", R"({"result":"x"})", R"([{"result":{}}])", R"({"error":{"code":1}})"}) {
        CSbisDocument untouched;
        untouched.Номер = "keep";
        reader.ReadDocument(Body(body), untouched);
        EXPECT_EQ(untouched.Номер, "keep") << body;
    }
}

// --- bounds and escapes --------------------------------------------------------------

TEST_F(SbisReaderTest, NestingBeyondTheLimitIsNotRead)
{
    // The root and result objects are the first two levels, so the loops add depth - 2 arrays:
    // depth 4 gives "[[" and "]]". The depth must be at least 3, since at 2 the member x would
    // have no value and the JSON would be invalid. Номер stands before the deep part, so a parser
    // that kept what it had read up to the limit would be noticed.
    auto nested = [](unsigned depth) {
        std::string body = R"({"result":{"Номер":"deep","x":)";
        for (unsigned i = 2; i < depth; ++i)
            body += "[";
        for (unsigned i = 2; i < depth; ++i)
            body += "]";
        return body + "}}";
    };
    CSbisDocument atLimit;
    reader.ReadDocument(Body(nested(kSbisMaxJsonDepth)), atLimit);
    EXPECT_EQ(atLimit.Номер, "deep");
    CSbisDocument beyond;
    reader.ReadDocument(Body(nested(kSbisMaxJsonDepth + 1)), beyond);
    EXPECT_EQ(beyond.Номер, "");
    // Far deeper than any stack would take.
    CSbisDocument hostile;
    reader.ReadDocument(Body(nested(1000000)), hostile);
    EXPECT_EQ(hostile.Номер, "");
}

TEST_F(SbisReaderTest, ParseRefusesOversizedText)
{
    SbisJsonDocument document;
    const std::string small = R"({"result":"ok"})";
    EXPECT_TRUE(ParseSbisJson(document, small.data(), small.size()));
    EXPECT_FALSE(ParseSbisJson(document, small.data(), kSbisMaxAnswerBytes + 1));  // length checked before reading
    // The same document held a parsed result from the first call; a refusal leaves it null, so old
    // content cannot be taken for the new answer.
    EXPECT_TRUE(document.IsNull());
    // The 16 bytes are the 7 of the object, a space and the 8 of the word after it. Text behind
    // the root value makes the whole parse fail.
    EXPECT_FALSE(ParseSbisJson(document, R"({"a":1} trailing)", 16));
}

TEST_F(SbisReaderTest, EscapedCharactersReachTheAnsiText)
{
    // "Да" and "Отправлен" written as \u escapes, a quote and a backslash
    // kept as escapes, characters outside the code page as '?'.
    CSbisDocument document;
    // The raw literals leave the backslashes in place, so it is the JSON parser that decodes them
    // and not the C++ compiler.
    reader.ReadDocument(Body(R"({"result":{"Удален":"\u0414\u0430","Номер":"\"A\\1\"",)"
                             R"("Состояние":{"Название":"\u041e\u0442\u043f\u0440\u0430\u0432\u043b\u0435\u043d"},)"
                             R"("Примечание":"x\ud83d\ude00y\u00e9z"}})"),
                        document);
    // The flag is true only if "Да" is recognised after the escapes are decoded and converted to
    // the code page.
    EXPECT_TRUE(document.Удален.Flag);
    EXPECT_EQ(document.Номер, "\"A\\1\"");
    EXPECT_EQ(document.Состояние.Название, A("Отправлен"));
    EXPECT_EQ(document.Примечание, "x?y?z");  // the surrogate pair is one character
}

}  // namespace
