/*
 * Turns the JSON bodies of service replies into the program's own records. Each public reader
 * parses the body into a local document through ParseRoot, steps down to "result" or "error", and
 * passes that object to the helpers, which copy its members into the record. A missing or wrongly
 * typed text member is no failure: it is read as empty text, which also goes to the setters of
 * dates and flags. A missing nested object leaves its part of the record as it was. The public
 * readers return nothing, so a body that does not parse shows only in what the record then holds.
 */
#include "sbis/SbisDesialization.h"

#include "sbis/SbisJson.h"

namespace {

using Value = SbisJsonValue;

// The result is a reference even for a missing member, so callers test the value's type before
// they read it.
const Value& Member(const Value& object, const char* utf8Name)
{
    return SbisMember(object, SbisText(utf8Name));
}

// A string member's text; empty for a missing member or any other type.
std::string Text(const Value& object, const char* utf8Name)
{
    // A number counts as another type here: 100.5 without quotes gives empty text, while "100.5"
    // in quotes gives those five characters. The length is passed along so that a zero character
    // inside the text does not cut it short.
    const Value& value = Member(object, utf8Name);
    return value.IsString() ? std::string(value.GetString(), value.GetStringLength()) : std::string();
}

// Follows the rule of Text, but builds the secure string straight from the parsed value, with no
// ordinary std::string in between. A change that goes through Text would leave a plain copy in
// memory.
esapi::SecureStringA SecureText(const Value& object, const char* utf8Name)
{
    const Value& value = Member(object, utf8Name);
    return value.IsString() ? esapi::SecureStringA(value.GetString(), value.GetStringLength()) : esapi::SecureStringA();
}

// The member when it is an object, else null.
const Value* Object(const Value& object, const char* utf8Name)
{
    // The pointer leads into the parsed document and holds only while that document lives
    // unchanged. A member that is present but null counts as missing.
    const Value& value = Member(object, utf8Name);
    return value.IsObject() ? &value : nullptr;
}

// Appends one record per object element of a non-empty array member.
template <class Record, class ReadOne>
void ReadList(const Value& object, const char* utf8Name, std::vector<Record>& list, ReadOne readOne)
{
    // Records are added after those the list already holds; clearing it is up to the caller.
    // Elements that are not objects are skipped, so positions may differ from the array's: an
    // object, a null and an object give two records.
    const Value& array = Member(object, utf8Name);
    if (!array.IsArray() || array.Empty())
        return;
    for (const Value& element : array.GetArray()) {
        if (!element.IsObject())
            continue;
        // Made anew for each element, so that a member missing in one element cannot keep the
        // value of the element before it.
        Record record;
        readOne(element, record);
        list.push_back(std::move(record));
    }
}

// The binary data stays the text found in the JSON; nothing is decoded here.
void ReadFile(const Value& object, CSbisFile& file)
{
    file.Имя = Text(object, "Имя");
    file.Ссылка = Text(object, "Ссылка");
    file.ДвоичныеДанные = Text(object, "ДвоичныеДанные");
    file.Хеш = Text(object, "Хеш");
}

// Also serves as the element reader for ReadList, besides reading the certificate inside a
// signature. The thumbprint and the serial number go through SecureText and have to stay in secure
// strings; the other texts are ordinary ones.
void ReadCertificate(const Value& object, CSbisCertificate& certificate)
{
    certificate.ДвоичныеДанные = Text(object, "ДвоичныеДанные");
    certificate.ДействителенПо.SetDateText(Text(object, "ДействителенПо"));
    certificate.ДействителенС.SetDateText(Text(object, "ДействителенС"));
    certificate.Должность = Text(object, "Должность");
    certificate.ИНН = Text(object, "ИНН");
    certificate.Издатель = Text(object, "Издатель");
    certificate.Квалифицированный.SetText(Text(object, "Квалифицированный"));
    certificate.Название = Text(object, "Название");
    certificate.Отпечаток = SecureText(object, "Отпечаток");
    certificate.СерийныйНомер = SecureText(object, "СерийныйНомер");
    certificate.ФИО = Text(object, "ФИО");
    if (const Value* key = Object(object, "Ключ")) {
        certificate.Ключ.Активирован.SetText(Text(*key, "Активирован"));
        certificate.Ключ.СпособАктивации = Text(*key, "СпособАктивации");
        certificate.Ключ.Тип = Text(*key, "Тип");
    }
}

// Fills either half of the participant, depending on which object the reply holds. With neither of
// them, IsLegalEntity and both halves stay as the caller passed them.
void ReadParticipant(const Value& object, const char* utf8Name, CSbisParticipant& participant)
{
    const Value* part = Object(object, utf8Name);
    if (!part)
        return;
    if (const Value* entity = Object(*part, "СвЮЛ")) {
        participant.СвЮЛ.ИНН = Text(*entity, "ИНН");
        participant.СвЮЛ.КПП = Text(*entity, "КПП");
        participant.СвЮЛ.КодФилиала = Text(*entity, "КодФилиала");
        participant.СвЮЛ.Название = Text(*entity, "Название");
        participant.IsLegalEntity = true;
    }
    // Read second, so it decides the flag: when both objects are present, both halves are filled
    // and IsLegalEntity ends up false.
    if (const Value* person = Object(*part, "СвФЛ")) {
        participant.СвФЛ.ИНН = Text(*person, "ИНН");
        participant.СвФЛ.КПП = Text(*person, "КПП");
        participant.СвФЛ.Фамилия = Text(*person, "Фамилия");
        participant.СвФЛ.Имя = Text(*person, "Имя");
        participant.СвФЛ.Отчество = Text(*person, "Отчество");
        participant.СвФЛ.Телефон = Text(*person, "Телефон");
        participant.СвФЛ.Email = Text(*person, "Email");
        participant.IsLegalEntity = false;
    }
}

// The amount and the number are kept as text, so no rounding or loss of leading zeros happens
// here.
void ReadAttachment(const Value& object, CSbisAttachment& attachment)
{
    attachment.Название = Text(object, "Название");
    attachment.Идентификатор = Text(object, "Идентификатор");
    attachment.Дата.SetDateTimeText(Text(object, "Дата"));
    attachment.Номер = Text(object, "Номер");
    attachment.Сумма = Text(object, "Сумма");
    attachment.Направление = Text(object, "Направление");
    attachment.Тип = Text(object, "Тип");
    attachment.Подтип = Text(object, "Подтип");
    attachment.ВерсияФормата = Text(object, "ВерсияФормата");
    attachment.Служебный.SetText(Text(object, "Служебный"));
    attachment.СсылкаНаHTML = Text(object, "СсылкаНаHTML");
    attachment.СсылкаНаPDF = Text(object, "СсылкаНаPDF");
    attachment.Удален.SetText(Text(object, "Удален"));
    attachment.УдаленКонтрагентом.SetText(Text(object, "УдаленКонтрагентом"));
    if (const Value* file = Object(object, "Файл"))
        ReadFile(*file, attachment.Файл);
    if (const Value* revision = Object(object, "Редакция")) {
        attachment.Редакция.ДатаВремя.SetDateText(Text(*revision, "ДатаВремя"));
        attachment.Редакция.Номер = Text(*revision, "Номер");
    }
    // A signature is added even when it has neither a certificate nor a file object; those parts
    // then keep the values of a new record.
    ReadList(object, "Подпись", attachment.Подпись, [](const Value& element, CSbisSignature& signature) {
        if (const Value* certificate = Object(element, "Сертификат"))
            ReadCertificate(*certificate, signature.Сертификат);
        if (const Value* file = Object(element, "Файл"))
            ReadFile(*file, signature.Файл);
    });
}

// Passed to ReadList by name, so its parameters have to stay the JSON element and the record to
// fill.
void ReadAction(const Value& object, CSbisAction& action)
{
    action.Комментарий = Text(object, "Комментарий");
    action.Название = Text(object, "Название");
    action.ТребуетКомментария.SetText(Text(object, "ТребуетКомментария"));
    action.ТребуетПодписания.SetText(Text(object, "ТребуетПодписания"));
    action.ТребуетРасшифровки.SetText(Text(object, "ТребуетРасшифровки"));
}

// The inner ReadList fills the actions of this stage alone, since ReadList hands over a new stage
// record for each element.
void ReadStage(const Value& object, CSbisStage& stage)
{
    stage.Идентификатор = Text(object, "Идентификатор");
    stage.Название = Text(object, "Название");
    stage.Служебный.SetText(Text(object, "Служебный"));
    ReadList(object, "Действие", stage.Действие, ReadAction);
}

// Shared by ReadDocumentList and ReadDocument, so a member added here is read in both replies.
// Plain members are overwritten, with empty text when missing, while the lists are appended to and
// absent nested objects leave old values. A document that was filled before would therefore mix
// two replies; pass a new one.
void ReadDocumentMembers(const Value& object, CSbisDocument& document)
{
    document.Идентификатор = Text(object, "Идентификатор");
    document.Дата.SetDateTimeText(Text(object, "Дата"));
    document.Номер = Text(object, "Номер");
    document.Сумма = Text(object, "Сумма");
    document.Название = Text(object, "Название");
    document.Примечание = Text(object, "Примечание");
    document.ДатаВремяСоздания.SetDateText(Text(object, "ДатаВремяСоздания"));
    document.Удален.SetText(Text(object, "Удален"));
    document.Тип.SetText(Text(object, "Тип"));
    document.Направление.SetText(Text(object, "Направление"));
    document.СсылкаДляНашаОрганизация = Text(object, "СсылкаДляНашаОрганизация");
    document.СсылкаДляКонтрагент = Text(object, "СсылкаДляКонтрагент");
    document.СсылкаНаАрхив = Text(object, "СсылкаНаАрхив");
    if (const Value* state = Object(object, "Состояние")) {
        document.Состояние.Код.SetText(Text(*state, "Код"));
        document.Состояние.Название = Text(*state, "Название");
        document.Состояние.Описание = Text(*state, "Описание");
        document.Состояние.Примечание = Text(*state, "Примечание");
    }
    if (const Value* regulation = Object(object, "Регламент")) {
        document.Регламент.Идентификатор = Text(*regulation, "Идентификатор");
        document.Регламент.Название = Text(*regulation, "Название");
    }
    ReadList(object, "Вложение", document.Вложение, ReadAttachment);
    ReadList(object, "Редакция", document.Редакция, [](const Value& element, CSbisRevision& revision) {
        revision.Актуален.SetText(Text(element, "Актуален"));
        revision.ДатаВремя.SetDateText(Text(element, "ДатаВремя"));
        revision.Идентификатор = Text(element, "Идентификатор");
        revision.ПримечаниеИС = Text(element, "ПримечаниеИС");
    });
    ReadParticipant(object, "НашаОрганизация", document.НашаОрганизация);
    ReadParticipant(object, "Контрагент", document.Контрагент);
    if (const Value* department = Object(object, "Подразделение")) {
        document.Подразделение.Название = Text(*department, "Название");
        document.Подразделение.Идентификатор = Text(*department, "Идентификатор");
    }
    if (const Value* responsible = Object(object, "Ответственный")) {
        document.Ответственный.Фамилия = Text(*responsible, "Фамилия");
        document.Ответственный.Имя = Text(*responsible, "Имя");
        document.Ответственный.Отчество = Text(*responsible, "Отчество");
        document.Ответственный.Идентификатор = Text(*responsible, "Идентификатор");
    }
    ReadList(object, "Этап", document.Этап, ReadStage);
}

// The parsed root when it is an object, else null.
const Value* ParseRoot(SbisJsonDocument& document, const esapi::SecureStringA& body)
{
    // Valid JSON whose root is an array or a plain value is refused as well, because the readers
    // look members up by name. The pointer returned is the caller's own document, which has to
    // outlive its use.
    if (!ParseSbisJson(document, body) || !document.IsObject())
        return nullptr;
    return &document;
}

}  // namespace

// Changes the record only when both "result" and the object inside it are found; then both fields
// are overwritten, with empty text for a missing one.
void CSbisDesialization::ReadVersionInfo(const esapi::SecureStringA& body, CSbisVersionInfo& info)
{
    SbisJsonDocument document;
    const Value* root = ParseRoot(document, body);
    if (!root)
        return;
    const Value* result = Object(*root, "result");
    const Value* external = result ? Object(*result, "ВнешнийИнтерфейс") : nullptr;
    if (!external)
        return;
    info.Версия = Text(*external, "Версия");
    info.ДатаВремяЗапроса = Text(*external, "ДатаВремяЗапроса");
}

// Clears the record before parsing, so an error from an earlier reply cannot remain. It stays
// cleared both for a reply with no "error" member and for a body that does not parse, so a cleared
// record alone does not prove success.
void CSbisDesialization::ReadError(const esapi::SecureStringA& body, CSbisError& error)
{
    error.Clear();
    SbisJsonDocument document;
    const Value* root = ParseRoot(document, body);
    if (!root)
        return;
    const Value& value = Member(*root, "error");
    if (value.IsObject()) {
        const Value& code = Member(value, "code");
        // A code sent as text, such as "5", is not an integer and leaves the field as Clear set
        // it.
        if (code.IsInt())
            error.code = code.GetInt();
        error.message = Text(value, "message");
        error.details = Text(value, "details");
        error.type = Text(value, "type");
        if (const Value* data = Object(value, "data")) {
            const Value& classid = Member(*data, "classid");
            if (classid.IsString())
                error.data.classid.assign(classid.GetString(), classid.GetStringLength());
            const Value& errorCode = Member(*data, "error_code");
            if (errorCode.IsInt())
                error.data.error_code = errorCode.GetInt();
        }
    } else if (value.IsString()) {
        // An error sent as a bare string has no code or type, so fixed ones are filled in. For
        // "error": "No access" the record gets code -1, type "error", and "No access" as both
        // message and details.
        error.code = -1;
        error.message.assign(value.GetString(), value.GetStringLength());
        error.details = error.message;
        error.type = "error";
    }
}

// The list is emptied before the parse, so after a bad body the caller sees no certificates
// instead of those of the previous call.
void CSbisDesialization::ReadCertificates(const esapi::SecureStringA& body, std::vector<CSbisCertificate>& list)
{
    list.clear();
    SbisJsonDocument document;
    const Value* root = ParseRoot(document, body);
    if (!root)
        return;
    if (const Value* result = Object(*root, "result"))
        ReadList(*result, "Сертификат", list, ReadCertificate);
}

// Unlike ReadCertificates, this adds to the list without clearing it: two calls with replies of 25
// documents each leave 50. A caller that wants one reply alone has to pass an empty list.
void CSbisDesialization::ReadDocumentList(const esapi::SecureStringA& body, std::vector<CSbisDocument>& list,
                                          CSbisNavigation& navigation)
{
    SbisJsonDocument document;
    const Value* root = ParseRoot(document, body);
    if (!root)
        return;
    const Value* result = Object(*root, "result");
    if (!result)
        return;
    ReadList(*result, "Документ", list, ReadDocumentMembers);
    // Without this object the navigation keeps its earlier values, so a caller that loops over
    // pages with one variable should not take them for news from this reply.
    if (const Value* paging = Object(*result, "Навигация")) {
        navigation.ЕстьЕще.SetText(Text(*paging, "ЕстьЕще"));
        navigation.РазмерСтраницы.SetText(Text(*paging, "РазмерСтраницы"));
        navigation.Страница.SetText(Text(*paging, "Страница"));
    }
}

// A body without a "result" object leaves the document untouched.
void CSbisDesialization::ReadDocument(const esapi::SecureStringA& body, CSbisDocument& document)
{
    SbisJsonDocument parsed;
    const Value* root = ParseRoot(parsed, body);
    if (!root)
        return;
    if (const Value* result = Object(*root, "result"))
        ReadDocumentMembers(*result, document);
}
