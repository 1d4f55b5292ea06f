/*
 * Imitates a document exchange service that speaks JSON-RPC 2.0 over two endpoints, one to log in
 * and one for work with documents. Handle records a request, lets ApplyFault replace or mark its
 * answer, then checks the session and its role before running the method. A document is kept as
 * JSON text and moves from written to prepared to executed; writing it again cancels the
 * preparation. The test's setters and the server's handlers share this state under m_mutex.
 */
#include "fakes/FakeSbis.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdlib>
#include <stdexcept>

#include "shared/Base64.h"
#include "shared/TextConv.h"

namespace kv::fakes {

namespace {

using Value = rapidjson::Value;

// Roles are compared for equality, not rank: an administrator's session cannot write documents,
// and a user's session cannot list them.
constexpr int kRoleUser = 0;
constexpr int kRoleAdministrator = 1;

std::string Write(const Value& value, bool escape)
{
    rapidjson::StringBuffer buffer;
    if (escape) {
        rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::ASCII<>> writer(buffer);
        value.Accept(writer);
    } else {
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        value.Accept(writer);
    }
    return std::string(buffer.GetString(), buffer.GetSize());
}

// The value only refers to the text, which is enough because it is written before the function
// returns.
std::string JsonString(const std::string& text, bool escape)
{
    Value value(rapidjson::StringRef(text.data(), text.size()));
    return Write(value, escape);
}

// Cuts the digits into groups of 8, 4, 4, 4 and 12, so RandomHex(16) has to yield 32 of them.
std::string NewId()
{
    const std::string hex = RandomHex(16);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20, 12);
}

// The member when it has the type wanted, else null.
const Value* Get(const Value& object, const char* name)
{
    // FindMember asserts on a value that is not an object, so callers may pass any JSON here.
    if (!object.IsObject())
        return nullptr;
    auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

const Value* GetObject(const Value& object, const char* name)
{
    const Value* v = Get(object, name);
    return v && v->IsObject() ? v : nullptr;
}

const Value* GetArray(const Value& object, const char* name)
{
    const Value* v = Get(object, name);
    return v && v->IsArray() ? v : nullptr;
}

// Leaves out untouched when the member is missing or not a string; StringOr relies on that to
// return "".
bool GetString(const Value& object, const char* name, std::string& out)
{
    const Value* v = Get(object, name);
    if (!v || !v->IsString())
        return false;
    out.assign(v->GetString(), v->GetStringLength());
    return true;
}

// Missing, of another type and empty all come back as "". Use GetString where the difference
// matters.
std::string StringOr(const Value& object, const char* name)
{
    std::string text;
    GetString(object, name, text);
    return text;
}

// Takes digits only, six at most, so 999999 is the largest count and atoi cannot overflow. "-1",
// "" and "1000000" are refused.
bool ParseCount(const std::string& text, int& out)
{
    if (text.empty() || text.size() > 6)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    out = std::atoi(text.c_str());
    return true;
}

// Copies the text into the allocator, so temporaries may be passed. The allocator has to be the
// one of the document that owns the object. An existing member is overwritten, because AddMember
// would add a second one of the same name.
void SetString(Value& object, const char* name, const std::string& text, rapidjson::Document::AllocatorType& allocator)
{
    Value value(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator);
    auto it = object.FindMember(name);
    if (it != object.MemberEnd())
        it->value = value;
    else
        object.AddMember(Value(name, allocator), value, allocator);
}

// The act's number as the service reads it from the document's XML: the
// attribute НомАкт of the tax service's act format, or НомДок, in UTF-8 or
// in windows-1251 (names and value alike); UTF-8 text, "" when there is none
// or it holds control characters.
std::string NumberOfXml(const std::string& xml)
{
    struct Form {
        std::string name;
        bool windows1251;
    };
    // Tried in this order, and the first name found decides: an empty value there yields ""
    // without a look at the later forms.
    const Form forms[] = {{"НомАкт=\"", false},
                          {"НомДок=\"", false},
                          {"\xCD\xEE\xEC\xC0\xEA\xF2=\"", true},
                          {"\xCD\xEE\xEC\xC4\xEE\xEA=\"", true}};
    for (const Form& form : forms) {
        const size_t at = xml.find(form.name);
        if (at == std::string::npos)
            continue;
        const size_t begin = at + form.name.size();
        const size_t end = xml.find('"', begin);
        if (end == std::string::npos)
            return {};
        std::string number = xml.substr(begin, end - begin);
        // The loop variable is unsigned because bytes from 0x80 up would be negative in a signed
        // char and pass for control characters.
        for (unsigned char c : number)
            if (c < 0x20)
                return {};
        if (form.windows1251)
            return WideToUtf8(CodePageToWide(number, 1251));
        // The text goes into JSON later, so bytes that are not valid UTF-8 are dropped in favour
        // of "".
        return IsValidUtf8(number.data(), number.size()) ? number : std::string();
    }
    return {};
}

// Checks the alphabet and the length: "QQ==" passes, while "QQ=" with three characters and "" do
// not.
bool IsBase64Text(const std::string& text)
{
    if (text.empty() || text.size() % 4 != 0)
        return false;
    for (char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
              c == '='))
            return false;
    return true;
}

}  // namespace

// One answer on its way out: status and body.
struct FakeSbis::Answer {
    int status = 200;
    std::string body;
};

FakeSbis::FakeSbis(const std::filesystem::path& folder) : m_tls(folder)
{
    // One connection serves a whole listing (up to 1001 requests).
    m_server = &m_tls.Serve(2000, [this](httplib::Server& server) {
        server.Post("/auth/service/", [this](const httplib::Request& req, httplib::Response& res) {
            Handle("auth", req, res);
            // Runs after Handle, which may have marked the answer through ApplyFault; by then the
            // method has taken its full effect.
            TlsFakeHost::DropIfMarked(*m_server, req, res);
        });
        server.Post("/service/", [this](const httplib::Request& req, httplib::Response& res) {
            Handle("service", req, res);
            TlsFakeHost::DropIfMarked(*m_server, req, res);
        });
    });
}

FakeSbis::~FakeSbis()
{
    // The handlers use this object, so the server is stopped before the members go away.
    m_tls.Stop();
}

std::string FakeSbis::AuthUrl() const
{
    // The path has to match the one registered in the constructor, as does the one in ServiceUrl.
    return m_server->BaseUrl() + "/auth/service/";
}

std::string FakeSbis::ServiceUrl() const
{
    return m_server->BaseUrl() + "/service/";
}

// Adds the login, or gives an existing one a new password and role. Sessions already issued keep
// the role they were opened with.
void FakeSbis::SetAdministrator(const std::string& login, const std::string& password)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_passwords[login] = password;
    m_roles[login] = kRoleAdministrator;
}

void FakeSbis::SetUser(const std::string& login, const std::string& password)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_passwords[login] = password;
    m_roles[login] = kRoleUser;
}

// The full history of sessions issued by logging in; ExpireSessions does not shorten it.
std::vector<std::string> FakeSbis::IssuedSessions() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_issued;
}

// Later calls with an old session get 401 until the client logs in again. Logging in needs no
// session.
void FakeSbis::ExpireSessions()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sessions.clear();
}

// The JSON takes the place of the session in the answer to a login, as it is. The session is still
// created and recorded; an empty text brings back the usual answer.
void FakeSbis::SetLogInResult(const std::string& json)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_logInResult = json;
}

void FakeSbis::AddCertificate(const std::string& json)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_certificates.push_back(json);
}

void FakeSbis::AddDocument(const std::string& json)
{
    rapidjson::Document document;
    document.Parse(json.c_str(), json.size());
    std::string id;
    // GetString also fails for a root that is not an object, so such input throws as well.
    if (document.HasParseError() || !GetString(document, "Идентификатор", id))
        throw std::invalid_argument("fake SBIS: a document needs its Идентификатор");
    std::lock_guard<std::mutex> lock(m_mutex);
    // A document added again under the same id keeps its place in the listing and has its text
    // replaced.
    if (!m_documents.count(id))
        m_documentOrder.push_back(id);
    m_documents[id] = json;
}

void FakeSbis::ClearDocuments()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Order and texts go together, because the listing looks up each id of the order in
    // m_documents.
    m_documentOrder.clear();
    m_documents.clear();
    m_prepared.clear();
}

std::string FakeSbis::DocumentJson(const std::string& id) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_documents.find(id);
    return it == m_documents.end() ? std::string() : it->second;
}

// DocumentJson takes the lock itself, so it must not be held here. An unknown id gives an empty
// text, which fails to parse and leads to empty bytes. When several attachments bear the name, the
// last one is returned.
std::string FakeSbis::AttachmentBytes(const std::string& id, const std::string& fileName) const
{
    const std::string json = DocumentJson(id);
    rapidjson::Document document;
    document.Parse(json.c_str(), json.size());
    std::string bytes;
    if (const Value* attachments = document.HasParseError() ? nullptr : GetArray(document, "Вложение"))
        for (const Value& item : attachments->GetArray())
            if (const Value* file = GetObject(item, "Файл"); file && StringOr(*file, "Имя") == fileName)
                bytes = Base64DecodeToString(StringOr(*file, "ДвоичныеДанные"));
    return bytes;
}

// An unknown id changes nothing. The text is stored unescaped whatever SetEscapeNonAscii says,
// since escaping is applied when answering.
void FakeSbis::SetDocumentNumber(const std::string& id, const std::string& number)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_documents.find(id);
    if (it == m_documents.end())
        return;
    rapidjson::Document document;
    document.Parse(it->second.c_str(), it->second.size());
    SetString(document, "Номер", number, document.GetAllocator());
    it->second = Write(document, false);
}

// A value above 0 overrides the size the client asks for; 0 or less leaves the client's choice.
void FakeSbis::SetPageSize(int size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pageSize = size;
}

// Applies to the errors of malformed requests, parameters and documents. A failed login or session
// answers 401 regardless.
void FakeSbis::SetErrorStatus(int status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_errorStatus = status;
}

void FakeSbis::SetEscapeNonAscii(bool escape)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_escape = escape;
}

// Keeps one fault per method, the newest. The name "*" stands for methods that have no active
// fault of their own.
void FakeSbis::SetFault(const std::string& method, const Fault& fault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults[method] = fault;
}

void FakeSbis::ClearFaults()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.clear();
}

std::vector<FakeSbis::Call> FakeSbis::Calls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

void FakeSbis::ClearCalls()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
}

namespace {

// The id is inserted as ready JSON, so a string id must already carry its quotes. Message and
// details pass through JsonString and may hold any text. error_code repeats the code with its sign
// turned: -32601 becomes 32601.
std::string ErrorBody(int code, const std::string& message, const std::string& details, const std::string& id, bool escape)
{
    return "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":" + std::to_string(code) + ",\"message\":" +
           JsonString(message, escape) + ",\"details\":" + JsonString(details, escape) +
           ",\"type\":\"error\",\"data\":{\"classid\":\"{8a1e2c6d-sbis-fake}\",\"error_code\":" + std::to_string(-code) +
           "}},\"id\":" + id + "}";
}

// Both arguments are inserted as ready JSON; plain text has to go through JsonString first.
std::string ResultBody(const std::string& resultJson, const std::string& id)
{
    return "{\"jsonrpc\":\"2.0\",\"result\":" + resultJson + ",\"id\":" + id + "}";
}

void Send(httplib::Response& res, int status, const std::string& body)
{
    res.status = status;
    res.set_content(body, "application/json-rpc; charset=utf-8");
}

}  // namespace

// Returns true when the request has been dealt with and Handle must stop. It runs before the
// session check, so a fault also reaches calls with no valid session.
bool FakeSbis::ApplyFault(const std::string& method, const std::string& id, httplib::Response& res)
{
    Fault fault;
    bool escape = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_faults.find(method);
        // A used-up fault has times 0 and gives way to the "*" entry.
        if (it == m_faults.end() || it->second.times == 0)
            it = m_faults.find("*");
        if (it == m_faults.end() || it->second.times == 0)
            return false;
        // With skip 2 and times 1 the first two calls go through, the third gets the fault and the
        // fourth goes through again. A skipped call does not fall back to "*".
        if (it->second.skip > 0) {
            --it->second.skip;
            return false;
        }
        // A negative count is not reduced, so such a fault lasts until it is replaced or cleared.
        if (it->second.times > 0)
            --it->second.times;
        // Copied so that the answer, which may be held for a long time, is made without the lock
        // and other calls can go on.
        fault = it->second;
        escape = m_escape;
    }
    switch (fault.kind) {
    case Fault::kRpcError:
        Send(res, fault.status, ErrorBody(fault.code, fault.message, fault.details, id, escape));
        return true;
    case Fault::kErrorString:
        Send(res, fault.status, "{\"jsonrpc\":\"2.0\",\"error\":" + JsonString(fault.message, escape) + ",\"id\":" + id + "}");
        return true;
    case Fault::kNoResult:
        Send(res, fault.status, "{\"jsonrpc\":\"2.0\",\"id\":" + id + "}");
        return true;
    case Fault::kRaw:
        Send(res, fault.status, fault.message);
        return true;
    case Fault::kDelay:
    case Fault::kHang:
        // The result of HoldAnswer decides whether Handle goes on with the method.
        return m_tls.HoldAnswer(fault.kind == Fault::kHang, fault.delay, res);
    case Fault::kDropAnswer:
        // Handled as usual; the answer is dropped after the handler.
        TlsFakeHost::MarkDrop(res);
        return false;
    default:
        return false;
    }
}

// Handles one request in stages: parse, record, fault, then the login or the session check and the
// method. Protocol errors carry the request's id when it could be read and null otherwise.
void FakeSbis::Handle(const std::string& endpoint, const httplib::Request& req, httplib::Response& res)
{
    Call call;
    call.endpoint = endpoint;
    // Presence is recorded apart from the value, so a test can tell an absent header from an empty
    // one.
    call.hasSessionHeader = req.has_header("X-SBISSessionID");
    call.session = req.get_header_value("X-SBISSessionID");
    call.body = req.body;

    bool escape;
    int errorStatus;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Copied once, so the error lambda needs no lock and can be called later while this
        // function holds it.
        escape = m_escape;
        errorStatus = m_errorStatus;
    }
    // Takes the lock itself, so it must be called while the mutex is free. It stores the call as
    // filled in so far: after a parse error the method is empty.
    auto record = [&] {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
    };
    auto error = [&](int status, int code, const std::string& message, const std::string& details,
                     const std::string& id) { Send(res, status, ErrorBody(code, message, details, id, escape)); };

    rapidjson::Document request;
    request.Parse(req.body.c_str(), req.body.size());
    if (request.HasParseError()) {
        record();
        return error(errorStatus, kParseError, "Parse error", "Тело запроса не является JSON.", "null");
    }
    std::string id = "null";
    // A number or string is echoed in its JSON form, so 7 and "7" stay distinct. Another type is
    // answered with null.
    if (const Value* v = Get(request, "id"); v && (v->IsNumber() || v->IsString()))
        id = Write(*v, false);
    std::string version;
    const Value* params = Get(request, "params");
    // Evaluated left to right: with a wrong version the method is not read and the call is
    // recorded without it. A request with no id is refused; params may be absent, but must be an
    // object when given.
    if (!request.IsObject() || !GetString(request, "jsonrpc", version) || version != "2.0" ||
        !GetString(request, "method", call.method) || !Get(request, "id") || (params && !params->IsObject())) {
        record();
        return error(errorStatus, kInvalidRequest, "Invalid Request", "Запрос не по JSON-RPC 2.0.", id);
    }
    // Recorded before the fault is applied, so Calls also shows requests whose answer was
    // replaced, held or dropped.
    record();
    if (ApplyFault(call.method, id, res))
        return;
    // Stands in for absent params, so the lookups below find nothing and report invalid parameters
    // instead of touching null.
    static const Value kEmpty(rapidjson::kObjectType);
    const Value& p = params ? *params : kEmpty;
    const std::string& method = call.method;

    if (endpoint == "auth") {
        if (method != kLogInMethod)
            return error(errorStatus, kMethodNotFound, "Method not found", method, id);
        std::string login, password;
        if (!GetString(p, "Логин", login) || !GetString(p, "Пароль", password))
            return error(errorStatus, kInvalidParams, "Invalid params", "Нужны Логин и Пароль.", id);
        // Held to the end of the login branch; Send and the body helpers do not lock.
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_passwords.find(login);
        if (it == m_passwords.end() || it->second != password) {
            // The service names the login it refused.
            Send(res, 401, ErrorBody(kBadCredentials, kBadCredentialsText,
                                     "Пользователь " + login + " не найден или пароль неверен.", id, escape));
            return;
        }
        const std::string session = RandomHex(8) + "-" + RandomHex(8) + "-" + RandomHex(16);
        // The role is copied into the session, which therefore does not follow later changes to
        // the login.
        m_sessions[session] = m_roles[login];
        m_issued.push_back(session);
        Send(res, 200, ResultBody(m_logInResult.empty() ? JsonString(session, escape) : m_logInResult, id));
        return;
    }

    // A negative value skips the role check but still asks for a known session. Unknown methods
    // are refused before the session is looked at.
    int needed = -1;  // any session
    if (method == kListMethod || method == kReadMethod)
        needed = kRoleAdministrator;
    else if (method == kCertificatesMethod || method == kWriteMethod || method == kPrepareMethod || method == kExecuteMethod)
        needed = kRoleUser;
    else if (method != kVersionMethod)
        return error(errorStatus, kMethodNotFound, "Method not found", method, id);
    {
        // An expired session, an unknown one and one of the wrong role get the same 401, so the
        // client cannot tell them apart.
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_sessions.find(call.session);
        if (it == m_sessions.end() || (needed >= 0 && it->second != needed)) {
            Send(res, 401, ErrorBody(kNotAuthorized, kNotAuthorizedText, "Выполните вход заново.", id, escape));
            return;
        }
    }

    rapidjson::Document result(rapidjson::kObjectType);
    auto& allocator = result.GetAllocator();
    // A unique_lock, since the document methods release it early, before sending. The error
    // returns release it by leaving the scope.
    std::unique_lock<std::mutex> lock(m_mutex);

    if (method == kVersionMethod) {
        Value external(rapidjson::kObjectType);
        SetString(external, "Версия", "24.1100", allocator);
        SetString(external, "ДатаВремяЗапроса", "01.02.2024 10:11:12", allocator);
        result.AddMember(Value("ВнешнийИнтерфейс", allocator), external, allocator);
    } else if (method == kCertificatesMethod) {
        const Value* filter = GetObject(p, "Фильтр");
        std::string inn, qualified;
        // Both filter members must be present, but an empty ИНН is accepted and matches any
        // certificate.
        if (!filter || !GetString(*filter, "ИНН", inn) || !GetString(*filter, "Квалифицированный", qualified) ||
            (qualified != "Да" && qualified != "Нет"))
            return error(errorStatus, kInvalidParams, "Invalid params", "Фильтр: ИНН и Квалифицированный.", id);
        Value list(rapidjson::kArrayType);
        for (const std::string& json : m_certificates) {
            rapidjson::Document certificate;
            certificate.Parse(json.c_str(), json.size());
            // "Да" narrows the list to qualified certificates; "Нет" leaves it whole rather than
            // choosing the unqualified ones.
            if ((!inn.empty() && StringOr(certificate, "ИНН") != inn) ||
                (qualified == "Да" && StringOr(certificate, "Квалифицированный") != "Да"))
                continue;
            // A deep copy into the result's allocator, because the parsed certificate is gone at
            // the end of the turn.
            list.PushBack(Value(certificate, allocator), allocator);
        }
        result.AddMember(Value("Сертификат", allocator), list, allocator);
    } else if (method == kListMethod) {
        const Value* filter = GetObject(p, "Фильтр");
        const Value* paging = filter ? GetObject(*filter, "Навигация") : nullptr;
        std::string direction, kind, mask, pageText, sizeText;
        int page = 0, size = 0;
        // Page and size come as strings of digits. Pages count from 0, and a size of 0 is refused.
        if (!filter || !paging || !GetString(*filter, "Направление", direction) || !GetString(*filter, "Тип", kind) ||
            !GetString(*paging, "Страница", pageText) || !GetString(*paging, "РазмерСтраницы", sizeText) ||
            !ParseCount(pageText, page) || !ParseCount(sizeText, size) || size == 0)
            return error(errorStatus, kInvalidParams, "Invalid params", "Фильтр: Направление, Тип, Навигация.", id);
        GetString(*filter, "Маска", mask);
        // The override replaces the client's size before paging, and the answer's Навигация
        // reports the size really used.
        if (m_pageSize > 0)
            size = m_pageSize;
        std::vector<const std::string*> found;
        // Walks the order of arrival, not the map's order by id, so pages come in a stable
        // sequence.
        for (const std::string& docId : m_documentOrder) {
            const std::string& json = m_documents[docId];
            rapidjson::Document document;
            document.Parse(json.c_str(), json.size());
            // The mask matches anywhere in the number and is case-sensitive; an empty mask, type
            // or direction does not filter.
            if (!mask.empty() && StringOr(document, "Номер").find(mask) == std::string::npos)
                continue;
            if (!kind.empty() && StringOr(document, "Тип") != kind)
                continue;
            if (!direction.empty() && StringOr(document, "Направление") != direction)
                continue;
            // The pointers stay valid because the lock is held and no document is added or removed
            // before they are used.
            found.push_back(&json);
        }
        Value list(rapidjson::kArrayType);
        // Computed in size_t, where the product of two six-digit counts fits in 64 bits. With five
        // documents and size 2, page 1 starts at 2 and page 2 at 4.
        const size_t first = static_cast<size_t>(page) * static_cast<size_t>(size);
        for (size_t i = first; i < found.size() && i < first + static_cast<size_t>(size); ++i) {
            rapidjson::Document document;
            document.Parse(found[i]->c_str(), found[i]->size());
            // A listing leaves out attachments and stages; the client has to read a document to
            // get them.
            document.RemoveMember("Вложение");
            document.RemoveMember("Этап");
            list.PushBack(Value(document, allocator), allocator);
        }
        result.AddMember(Value("Документ", allocator), list, allocator);
        Value navigation(rapidjson::kObjectType);
        // With five found and size 2, page 1 gives 2 + 2 < 5 and says "Да", page 2 gives 4 + 2 and
        // says "Нет". A page past the end is an empty list with "Нет".
        SetString(navigation, "ЕстьЕще", first + static_cast<size_t>(size) < found.size() ? "Да" : "Нет", allocator);
        SetString(navigation, "РазмерСтраницы", std::to_string(size), allocator);
        SetString(navigation, "Страница", std::to_string(page), allocator);
        result.AddMember(Value("Навигация", allocator), navigation, allocator);
    } else {
        // The document methods.
        const Value* document = GetObject(p, "Документ");
        if (!document)
            return error(errorStatus, kInvalidParams, "Invalid params", "Нужен Документ.", id);
        // Empty when the client names no id: writing then makes a new one, while the other methods
        // find no such document.
        std::string docId = StringOr(*document, "Идентификатор");
        if (method == kReadMethod) {
            auto it = m_documents.find(docId);
            if (it == m_documents.end())
                return error(errorStatus, kNotFound, kNotFoundText, docId, id);
            // Copied before the lock is released, since another call may replace the stored text
            // afterwards.
            std::string json = it->second;
            lock.unlock();
            if (escape) {
                rapidjson::Document stored;
                stored.Parse(json.c_str(), json.size());
                json = Write(stored, true);
            }
            Send(res, 200, ResultBody(json, id));
            return;
        }
        if (method == kWriteMethod) {
            if (!GetObject(*document, "НашаОрганизация") || !GetObject(*document, "Контрагент"))
                return error(errorStatus, kInvalidParams, "Invalid params", "Нужны НашаОрганизация и Контрагент.", id);
            // A known Идентификатор writes that document again: only while it
            // is a draft. Its attachments named by Идентификатор are replaced,
            // new ones added, the others kept.
            rapidjson::Document stored(rapidjson::kObjectType);
            // Stays valid through the Parse below, which replaces the value but goes on using the
            // document's allocator.
            auto& a = stored.GetAllocator();
            if (docId.empty())
                docId = NewId();
            if (auto known = m_documents.find(docId); known != m_documents.end()) {
                stored.Parse(known->second.c_str(), known->second.size());
                const Value* state = GetObject(stored, "Состояние");
                // "1" is the draft state set further down; executing sets "3", after which a write
                // is refused.
                if (!state || StringOr(*state, "Код") != "1")
                    return error(errorStatus, kWrongState, "Документ отправлен и не изменяется.", docId, id);
            }
            SetString(stored, "Идентификатор", docId, a);
            SetString(stored, "Дата", StringOr(*document, "Дата"), a);
            // A number already stored survives a rewrite. Otherwise an empty one is put in,
            // because stored["Номер"] below needs the member to exist.
            if (const Value* number = Get(stored, "Номер"); !number || !number->IsString())
                SetString(stored, "Номер", "", a);
            SetString(stored, "Тип", StringOr(*document, "Тип"), a);
            SetString(stored, "Направление", "Исходящий", a);
            Value state(rapidjson::kObjectType);
            SetString(state, "Код", "1", a);
            SetString(state, "Название", "Черновик", a);
            // Removed first, since AddMember does not replace and would leave duplicates.
            for (const char* member : {"Состояние", "НашаОрганизация", "Контрагент"})
                stored.RemoveMember(member);
            stored.AddMember(Value("Состояние", a), state, a);
            // Copied into the stored document's own allocator; a value taken straight from the
            // request would tie the two documents' memory together.
            stored.AddMember(Value("НашаОрганизация", a), Value((*document)["НашаОрганизация"], a), a);
            stored.AddMember(Value("Контрагент", a), Value((*document)["Контрагент"], a), a);
            if (!GetArray(stored, "Вложение")) {
                stored.RemoveMember("Вложение");
                stored.AddMember(Value("Вложение", a), Value(rapidjson::kArrayType), a);
            }
            // This reference points into the members of stored, so no member may be added to
            // stored or removed from it while it is in use.
            Value& attachments = stored["Вложение"];
            if (const Value* sent = GetArray(*document, "Вложение")) {
                for (const Value& item : sent->GetArray()) {
                    const Value* file = GetObject(item, "Файл");
                    std::string name, data;
                    // An error here leaves the saved document as it was, because the changes are
                    // made to a parsed copy until the text is stored at the end.
                    if (!file || !GetString(*file, "Имя", name) || !GetString(*file, "ДвоичныеДанные", data) ||
                        !IsBase64Text(data))
                        return error(errorStatus, kInvalidParams, "Invalid params", "Вложение без файла.", id);
                    std::string attachmentId = StringOr(item, "Идентификатор");
                    // A fresh id matches none of the present attachments, so the file is appended
                    // even if another has the same name.
                    if (attachmentId.empty())
                        attachmentId = NewId();
                    Value out(rapidjson::kObjectType);
                    SetString(out, "Идентификатор", attachmentId, a);
                    SetString(out, "Название", name, a);
                    Value outFile(rapidjson::kObjectType);
                    SetString(outFile, "Имя", name, a);
                    SetString(outFile, "Ссылка", "https://127.0.0.1/file/" + attachmentId, a);
                    SetString(outFile, "ДвоичныеДанные", data, a);
                    out.AddMember(Value("Файл", a), outFile, a);
                    bool replaced = false;
                    for (Value& old : attachments.GetArray()) {
                        if (StringOr(old, "Идентификатор") == attachmentId) {
                            // Assignment in rapidjson moves: the old entry takes the new content
                            // at its own position, and out is null afterwards.
                            old = out;
                            replaced = true;
                            break;
                        }
                    }
                    if (!replaced)
                        attachments.PushBack(out, a);
                }
            }
            // The number is read from the act's XML among the attachments.
            for (const Value& item : attachments.GetArray()) {
                const Value* file = GetObject(item, "Файл");
                // Goes through the kept attachments as well as the sent ones. If several hold a
                // number, the last one stays; if none does, the earlier number remains.
                if (const std::string number = file ? NumberOfXml(Base64DecodeToString(StringOr(*file, "ДвоичныеДанные"))) : "";
                    !number.empty())
                    stored["Номер"].SetString(number.c_str(), static_cast<rapidjson::SizeType>(number.size()), a);
            }
            const std::string json = Write(stored, false);
            // Asked before the assignment below, which would make the id known and keep a new
            // document out of the listing.
            if (!m_documents.count(docId))
                m_documentOrder.push_back(docId);
            m_documents[docId] = json;
            // What was prepared applied to the old content, so the document has to be prepared
            // again before it can be executed.
            m_prepared[docId] = false;
            lock.unlock();
            Send(res, 200, ResultBody(escape ? Write(stored, true) : json, id));
            return;
        }
        // Prepare and execute.
        auto it = m_documents.find(docId);
        if (it == m_documents.end())
            return error(errorStatus, kNotFound, kNotFoundText, docId, id);
        // In the request the stage is a single object, while the answer returns it inside an
        // array.
        const Value* stage = GetObject(*document, "Этап");
        std::string stageName;
        if (!stage || !GetString(*stage, "Название", stageName))
            return error(errorStatus, kInvalidParams, "Invalid params", "Нужен Этап.", id);
        // The certificates the action names must be ones the service knows.
        auto knownThumbprint = [&](const Value& certificate) {
            // Reads m_certificates under the lock already held, so it must not lock again. An
            // empty thumbprint is refused before the search, as StringOr would equate it with a
            // certificate that has none.
            std::string thumbprint;
            if (!GetString(certificate, "Отпечаток", thumbprint) || thumbprint.empty())
                return false;
            for (const std::string& json : m_certificates) {
                rapidjson::Document known;
                known.Parse(json.c_str(), json.size());
                if (StringOr(known, "Отпечаток") == thumbprint)
                    return true;
            }
            return false;
        };
        std::string actionName;
        if (method == kPrepareMethod) {
            // Preparing takes one action object with one certificate object; executing takes
            // arrays of both, neither of them empty.
            const Value* action = GetObject(*stage, "Действие");
            const Value* certificate = action ? GetObject(*action, "Сертификат") : nullptr;
            if (!action || !GetString(*action, "Название", actionName) || !certificate || !knownThumbprint(*certificate))
                return error(errorStatus, kInvalidParams, "Invalid params", "Действие с известным сертификатом.", id);
            m_prepared[docId] = true;
        } else {
            const Value* actions = GetArray(*stage, "Действие");
            if (!actions || actions->Empty())
                return error(errorStatus, kInvalidParams, "Invalid params", "Нужен массив Действие.", id);
            // Checks the whole array before anything changes. The name kept for the answer is that
            // of the last action.
            for (const Value& action : actions->GetArray()) {
                const Value* certificates = GetArray(action, "Сертификат");
                if (!GetString(action, "Название", actionName) || !certificates || certificates->Empty())
                    return error(errorStatus, kInvalidParams, "Invalid params", "Действие без сертификата.", id);
                for (const Value& certificate : certificates->GetArray())
                    if (!knownThumbprint(certificate))
                        return error(errorStatus, kInvalidParams, "Invalid params", "Неизвестный сертификат.", id);
            }
            // An id with no entry gets false here, so a document supplied through AddDocument has
            // to be prepared first like the rest.
            if (!m_prepared[docId])
                return error(errorStatus, kWrongState, "Действие не подготовлено.", docId, id);
        }
        rapidjson::Document stored;
        stored.Parse(it->second.c_str(), it->second.size());
        auto& a = stored.GetAllocator();
        // A stage that came with the stored document would otherwise appear twice beside the one
        // added below.
        stored.RemoveMember("Этап");
        if (method == kExecuteMethod) {
            stored.RemoveMember("Состояние");
            Value state(rapidjson::kObjectType);
            SetString(state, "Код", "3", a);
            SetString(state, "Название", "Отправлен", a);
            stored.AddMember(Value("Состояние", a), state, a);
            // Saved before the stage is added, so the stage goes into the answer and not into the
            // stored document. Preparing saves no text at all.
            it->second = Write(stored, false);
            // A second execute is refused until the document is prepared again.
            m_prepared[docId] = false;
        }
        Value stages(rapidjson::kArrayType);
        Value outStage(rapidjson::kObjectType);
        // Derived from the document id, so preparing and executing the same document answer with
        // the same stage id.
        SetString(outStage, "Идентификатор", "stage-" + docId, a);
        SetString(outStage, "Название", stageName, a);
        Value outActions(rapidjson::kArrayType);
        Value outAction(rapidjson::kObjectType);
        SetString(outAction, "Название", actionName, a);
        SetString(outAction, "ТребуетПодписания", "Да", a);
        outActions.PushBack(outAction, a);
        outStage.AddMember(Value("Действие", a), outActions, a);
        stages.PushBack(outStage, a);
        stored.AddMember(Value("Этап", a), stages, a);
        lock.unlock();
        Send(res, 200, ResultBody(Write(stored, escape), id));
        return;
    }
    // Read while the lock is still held, so that the answer is written and sent without it.
    const bool escapeNow = m_escape;
    lock.unlock();
    Send(res, 200, ResultBody(Write(result, escapeNow), id));
}

}  // namespace kv::fakes
