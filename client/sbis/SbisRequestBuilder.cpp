/*
 * Turns document-service records into JSON-RPC request bodies in UTF-8. A Build method makes a
 * Request, fills its params through the Write and Add helpers, and hands it to Finish, which adds
 * the version, method, params and id and serialises the whole. Values are allocated from the
 * request's own document pool and moved into their parent once complete, so a child must be filled
 * before it is added. The helpers differ in how they treat an empty text: some leave the member
 * out, others send it as an empty string.
 */
#include "sbis/SbisRequestBuilder.h"

#include <rapidjson/writer.h>

#include "shared/TextConv.h"

using kv::platform::WipeString;

namespace {

using Value = SbisJsonValue;

// Copies the name into the document's pool. Names are UTF-8 literals already and must not pass
// through Utf8String, which would read them as ANSI.
Value Name(const char* utf8, SbisJsonAllocator& allocator)
{
    return Value(utf8, allocator);
}

// A JSON string holding the UTF-8 form of ANSI text; the interim copy is
// wiped, since the text may be a password or a thumbprint.
Value Utf8String(const char* ansi, size_t length, SbisJsonAllocator& allocator)
{
    std::string plain(ansi, length);
    std::string utf8 = AnsiToUtf8(plain);
    // The constructor with an allocator copies the bytes into the pool, so wiping the interim
    // strings afterwards does not touch the value.
    Value value(utf8.data(), static_cast<rapidjson::SizeType>(utf8.size()), allocator);
    WipeString(utf8);
    WipeString(plain);
    return value;
}

// For members that are to be absent when empty; AddTextMember would send them as an empty string.
void AddWhenSet(Value& object, SbisJsonAllocator& allocator, const char* name, const std::string& text)
{
    if (!text.empty())
        AddTextMember(object, allocator, name, text);
}

}  // namespace

void AddTextMember(Value& object, SbisJsonAllocator& allocator, const char* name, const std::string& text)
{
    object.AddMember(Name(name, allocator), Utf8String(text.data(), text.size(), allocator), allocator);
}

void AddMethodMember(Value& object, SbisJsonAllocator& allocator, const char* method)
{
    object.AddMember(Name("method", allocator), Value(method, allocator), allocator);
}

// Takes the SecureStringA directly, so the caller needs no plain string of a password or
// thumbprint; the interim copies Utf8String makes are wiped there.
void AddSecureTextMember(Value& object, SbisJsonAllocator& allocator, const char* name, const esapi::SecureStringA& text)
{
    object.AddMember(Name(name, allocator), Utf8String(text.data(), text.size(), allocator), allocator);
}

void AddInt64Member(Value& object, SbisJsonAllocator& allocator, const char* name, int64_t value)
{
    object.AddMember(Name(name, allocator), Value(value), allocator);
}

// Sends one part only, chosen by IsLegalEntity; texts stored in the other part are ignored. With
// no text set the part still goes out as an empty object, such as "СвФЛ":{}.
void WriteParticipant(Value& object, SbisJsonAllocator& allocator, const char* name, const CSbisParticipant& participant)
{
    Value part(rapidjson::kObjectType);
    Value inner(rapidjson::kObjectType);
    if (participant.IsLegalEntity) {
        AddWhenSet(inner, allocator, "ИНН", participant.СвЮЛ.ИНН);
        AddWhenSet(inner, allocator, "КПП", participant.СвЮЛ.КПП);
        AddWhenSet(inner, allocator, "Название", participant.СвЮЛ.Название);
        part.AddMember(Name("СвЮЛ", allocator), inner, allocator);
    } else {
        AddWhenSet(inner, allocator, "ИНН", participant.СвФЛ.ИНН);
        AddWhenSet(inner, allocator, "КПП", participant.СвФЛ.КПП);
        AddWhenSet(inner, allocator, "Имя", participant.СвФЛ.Имя);
        AddWhenSet(inner, allocator, "Отчество", participant.СвФЛ.Отчество);
        AddWhenSet(inner, allocator, "Фамилия", participant.СвФЛ.Фамилия);
        part.AddMember(Name("СвФЛ", allocator), inner, allocator);
    }
    object.AddMember(Name(name, allocator), part, allocator);
}

// Sends the texts, not the numbers, so 2 set by SetPage goes out as "2" in quotes. After Clear the
// object is written empty.
void WriteNavigation(Value& object, SbisJsonAllocator& allocator, const CSbisNavigation& navigation)
{
    Value paging(rapidjson::kObjectType);
    AddWhenSet(paging, allocator, "Страница", navigation.Страница.Text);
    AddWhenSet(paging, allocator, "РазмерСтраницы", navigation.РазмерСтраницы.Text);
    object.AddMember(Name("Навигация", allocator), paging, allocator);
}

void WriteFile(Value& object, SbisJsonAllocator& allocator, const CSbisFile& file)
{
    Value content(rapidjson::kObjectType);
    AddWhenSet(content, allocator, "Имя", file.Имя);
    AddWhenSet(content, allocator, "ДвоичныеДанные", file.ДвоичныеДанные);
    object.AddMember(Name("Файл", allocator), content, allocator);
}

// An attachment goes out as its identifier and file only; Название, Тип, Подпись and the rest of
// the record stay behind.
void WriteAttachment(Value& array, SbisJsonAllocator& allocator, const CSbisAttachment& attachment)
{
    Value item(rapidjson::kObjectType);
    AddWhenSet(item, allocator, "Идентификатор", attachment.Идентификатор);
    WriteFile(item, allocator, attachment.Файл);
    array.PushBack(item, allocator);
}

void WriteAttachments(Value& object, SbisJsonAllocator& allocator, const std::vector<CSbisAttachment>& list)
{
    Value array(rapidjson::kArrayType);
    for (const CSbisAttachment& attachment : list)
        WriteAttachment(array, allocator, attachment);
    object.AddMember(Name("Вложение", allocator), array, allocator);
}

// All seven members are present even when empty. Dates and the qualified flag are sent from their
// stored text, so they reach the service as they were received or set. The certificate's binary
// data and key are not sent.
void WriteCertificate(Value& object, SbisJsonAllocator& allocator, const CSbisCertificate& certificate)
{
    AddTextMember(object, allocator, "Название", certificate.Название);
    AddSecureTextMember(object, allocator, "Отпечаток", certificate.Отпечаток);
    AddTextMember(object, allocator, "ИНН", certificate.ИНН);
    AddTextMember(object, allocator, "ФИО", certificate.ФИО);
    AddTextMember(object, allocator, "ДействителенПо", certificate.ДействителенПо.Text);
    AddTextMember(object, allocator, "ДействителенС", certificate.ДействителенС.Text);
    AddTextMember(object, allocator, "Квалифицированный", certificate.Квалифицированный.Text);
}

// The array is added even when the list is empty, in contrast to the single certificate of
// WriteAction.
void WriteCertificates(Value& object, SbisJsonAllocator& allocator, const std::vector<CSbisCertificate>& list)
{
    Value array(rapidjson::kArrayType);
    for (const CSbisCertificate& certificate : list) {
        Value item(rapidjson::kObjectType);
        WriteCertificate(item, allocator, certificate);
        array.PushBack(item, allocator);
    }
    object.AddMember(Name("Сертификат", allocator), array, allocator);
}

namespace {

// The part common to both action forms. ТребуетРасшифровки is not among the members, and a flag
// that was never set goes out as an empty string rather than "Нет".
void WriteActionHead(Value& object, SbisJsonAllocator& allocator, const CSbisAction& action)
{
    AddTextMember(object, allocator, "Название", action.Название);
    AddTextMember(object, allocator, "ТребуетПодписания", action.ТребуетПодписания.Text);
    AddTextMember(object, allocator, "ТребуетКомментария", action.ТребуетКомментария.Text);
    AddTextMember(object, allocator, "Направление", action.Направление.Text);
}

}  // namespace

void WriteAction(Value& object, SbisJsonAllocator& allocator, const CSbisAction& action)
{
    WriteActionHead(object, allocator, action);
    // This form has room for one certificate, so only the first of the list is sent, and the
    // member is absent when there is none.
    if (!action.Сертификат.empty()) {
        Value certificate(rapidjson::kObjectType);
        WriteCertificate(certificate, allocator, action.Сертификат.front());
        object.AddMember(Name("Сертификат", allocator), certificate, allocator);
    }
}

void WriteExecuteAction(Value& array, SbisJsonAllocator& allocator, const CSbisAction& action)
{
    Value item(rapidjson::kObjectType);
    WriteActionHead(item, allocator, action);
    WriteCertificates(item, allocator, action.Сертификат);
    array.PushBack(item, allocator);
}

void WriteStage(Value& object, SbisJsonAllocator& allocator, const CSbisStage& stage)
{
    Value item(rapidjson::kObjectType);
    AddTextMember(item, allocator, "Название", stage.Название);
    Value action(rapidjson::kObjectType);
    // Without actions the member is still written, as an empty object.
    if (!stage.Действие.empty())
        WriteAction(action, allocator, stage.Действие.front());
    item.AddMember(Name("Действие", allocator), action, allocator);
    object.AddMember(Name("Этап", allocator), item, allocator);
}

// Differs from WriteStage in sending the stage's identifier and the actions as an array, all of
// them in list order.
void WriteExecuteStage(Value& object, SbisJsonAllocator& allocator, const CSbisStage& stage)
{
    Value item(rapidjson::kObjectType);
    AddTextMember(item, allocator, "Название", stage.Название);
    AddTextMember(item, allocator, "Идентификатор", stage.Идентификатор);
    Value actions(rapidjson::kArrayType);
    for (const CSbisAction& action : stage.Действие)
        WriteExecuteAction(actions, allocator, action);
    item.AddMember(Name("Действие", allocator), actions, allocator);
    object.AddMember(Name("Этап", allocator), item, allocator);
}

namespace {

// Shared by the write, prepare and execute requests. Empty texts are left out, but both
// participants are always written, even when nothing in them is set.
void WriteDocumentHead(Value& object, SbisJsonAllocator& allocator, const CSbisDocument& document)
{
    if (!document.Вложение.empty())
        WriteAttachments(object, allocator, document.Вложение);
    AddWhenSet(object, allocator, "Дата", document.Дата.Text);
    AddWhenSet(object, allocator, "Идентификатор", document.Идентификатор);
    AddWhenSet(object, allocator, "Примечание", document.Примечание);
    AddWhenSet(object, allocator, "Тип", document.Тип.Text);
    WriteParticipant(object, allocator, "НашаОрганизация", document.НашаОрганизация);
    WriteParticipant(object, allocator, "Контрагент", document.Контрагент);
}

}  // namespace

void WriteDocumentParams(Value& object, SbisJsonAllocator& allocator, const CSbisDocument& document)
{
    WriteDocumentHead(object, allocator, document);
    // Only the first stage is sent; further stages in the list are ignored.
    if (!document.Этап.empty())
        WriteStage(object, allocator, document.Этап.front());
}

void WriteExecuteDocumentParams(Value& object, SbisJsonAllocator& allocator, const CSbisDocument& document)
{
    WriteDocumentHead(object, allocator, document);
    if (!document.Этап.empty())
        WriteExecuteStage(object, allocator, document.Этап.front());
}

// --- the builder ----------------------------------------------------------------

class CSbisRequestBuilder::Request {
public:
    explicit Request(const char* method) : document(rapidjson::kObjectType), params(rapidjson::kObjectType), method(method) {}

    SbisJsonDocument document;
    // Its contents live in the pool of document, so it is declared after it and destroyed before
    // it.
    Value params;
    // A borrowed pointer, read in Finish; the Build methods pass literals.
    const char* method;
};

CSbisRequestBuilder::CSbisRequestBuilder() = default;

CSbisRequestBuilder::~CSbisRequestBuilder() = default;

// Moves params into the document, so it may run only once for a Request, after params are filled.
esapi::SecureStringA CSbisRequestBuilder::Finish(Request& request)
{
    SbisJsonDocument& document = request.document;
    SbisJsonAllocator& allocator = document.GetAllocator();
    AddTextMember(document, allocator, "jsonrpc", m_Version);
    AddMethodMember(document, allocator, request.method);
    document.AddMember(Name("params", allocator), request.params, allocator);
    // Raised before use, so successive requests of one builder carry successive ids.
    document.AddMember(Name("id", allocator), Value(static_cast<uint64_t>(++m_Counter)), allocator);

    // The buffer and the writer's stack free their blocks through the wiping allocator, and the
    // text is handed out as a SecureStringA.
    SbisJsonBuffer buffer;
    rapidjson::Writer<SbisJsonBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, SbisZeroingAllocator> writer(buffer);
    document.Accept(writer);
    return esapi::SecureStringA(buffer.GetString(), buffer.GetSize());
}

esapi::SecureStringA CSbisRequestBuilder::BuildLogIn(const esapi::SecureStringA& login, const esapi::SecureStringA& password)
{
    Request request("СБИС.Аутентифицировать");
    auto& allocator = request.document.GetAllocator();
    AddSecureTextMember(request.params, allocator, "Логин", login);
    AddSecureTextMember(request.params, allocator, "Пароль", password);
    return Finish(request);
}

esapi::SecureStringA CSbisRequestBuilder::BuildVersionInfo()
{
    Request request("СБИС.ИнформацияОВерсии");
    auto& allocator = request.document.GetAllocator();
    request.params.AddMember(Name("Параметр", allocator), Value(rapidjson::kObjectType), allocator);
    return Finish(request);
}

esapi::SecureStringA CSbisRequestBuilder::BuildCertificateList(const esapi::SecureStringA& inn, bool qualified)
{
    Request request("СБИС.СписокСертификатов");
    auto& allocator = request.document.GetAllocator();
    Value filter(rapidjson::kObjectType);
    AddSecureTextMember(filter, allocator, "ИНН", inn);
    AddTextMember(filter, allocator, "Квалифицированный", YesNoText(qualified));
    request.params.AddMember(Name("Фильтр", allocator), filter, allocator);
    return Finish(request);
}

esapi::SecureStringA CSbisRequestBuilder::BuildDocumentList(const CSbisDocumentFilter& filter)
{
    Request request("СБИС.СписокДокументов");
    auto& allocator = request.document.GetAllocator();
    Value object(rapidjson::kObjectType);
    AddWhenSet(object, allocator, "ДатаС", filter.ДатаС.Text);
    // Direction and kind are always written: an unset code gives an empty string, not an absent
    // member.
    AddTextMember(object, allocator, "Направление", DirectionText(filter.Направление));
    AddWhenSet(object, allocator, "Маска", filter.Маска);
    // The flags decide, not the content: texts in a participant are ignored while its flag is
    // false.
    if (filter.IncludeOurOrganization)
        WriteParticipant(object, allocator, "НашаОрганизация", filter.НашаОрганизация);
    if (filter.IncludeCounterparty)
        WriteParticipant(object, allocator, "Контрагент", filter.Контрагент);
    AddTextMember(object, allocator, "Тип", DocumentKindName(filter.Тип));
    WriteNavigation(object, allocator, filter.Навигация);
    request.params.AddMember(Name("Фильтр", allocator), object, allocator);
    return Finish(request);
}

esapi::SecureStringA CSbisRequestBuilder::BuildReadDocument(const std::string& id)
{
    Request request("СБИС.ПрочитатьДокумент");
    auto& allocator = request.document.GetAllocator();
    Value document(rapidjson::kObjectType);
    AddTextMember(document, allocator, "Идентификатор", id);
    request.params.AddMember(Name("Документ", allocator), document, allocator);
    return Finish(request);
}

// Common body of the three document requests. executeForm picks the stage layout: true gives
// arrays of actions and certificates, false a single action with at most one certificate.
esapi::SecureStringA CSbisRequestBuilder::BuildDocumentRequest(const char* method, const CSbisDocument& document,
                                                               bool executeForm)
{
    Request request(method);
    auto& allocator = request.document.GetAllocator();
    Value object(rapidjson::kObjectType);
    if (executeForm)
        WriteExecuteDocumentParams(object, allocator, document);
    else
        WriteDocumentParams(object, allocator, document);
    request.params.AddMember(Name("Документ", allocator), object, allocator);
    return Finish(request);
}

esapi::SecureStringA CSbisRequestBuilder::BuildWriteDocument(const CSbisDocument& document)
{
    return BuildDocumentRequest("СБИС.ЗаписатьДокумент", document, false);
}

esapi::SecureStringA CSbisRequestBuilder::BuildPrepareAction(const CSbisDocument& document)
{
    return BuildDocumentRequest("СБИС.ПодготовитьДействие", document, false);
}

// The one request in the execute form, so that every action and certificate of the first stage
// goes along.
esapi::SecureStringA CSbisRequestBuilder::BuildExecuteAction(const CSbisDocument& document)
{
    return BuildDocumentRequest("СБИС.ВыполнитьДействие", document, true);
}
