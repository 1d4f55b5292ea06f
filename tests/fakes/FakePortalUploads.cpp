/*
 * Takes JSON row uploads and edits and keeps them for a test to look at. Handle sends a POST to an
 * upload resource to HandleUpload, records an edit whose method is permitted, and returns false
 * for the rest. A post's number within its resource selects the refusal or action prepared for it.
 * One mutex guards the shared state, because the server's threads write while the test reads; it
 * is not recursive, so methods that build on Rows leave the locking to it.
 */
#include "fakes/FakePortalUploads.h"

#include <httplib.h>
#include <rapidjson/document.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <set>

namespace kv::fakes {

namespace {

const std::set<std::string> kUploadResources = {"Sale",         "Purchase",     "GoodsList",
                                                "SupplierList", "StockBalance", "DepartmentList"};
// The methods taken for each resource: a PUT to Company is not handled here, though a POST is.
const std::map<std::string, std::set<std::string>> kEditResources = {{"Company", {"POST"}},
                                                                     {"ProdContract", {"POST", "PUT"}},
                                                                     {"BankDetails", {"POST", "PUT", "DELETE"}},
                                                                     {"ClientError", {"POST"}}};

// The message is pasted into the JSON as it is, so it must hold no quotes, backslashes or control
// characters.
void Refuse(httplib::Response& res, int status, const std::string& message)
{
    res.status = status;
    res.set_header("Kolvane-Handled-Error", "yes");
    res.set_content("{\"Message\":\"" + message + "\",\"Data\":\"\",\"Code\":1500,\"Status\":\"Refused\"}",
                    "application/json; charset=utf-8");
}

// Writing a parsed row anew drops its whitespace, so rows that differ only in spacing become equal
// texts for Repeats. Member order is kept and still tells rows apart.
std::string Compact(const rapidjson::Value& value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Counts the objects of a root array, refusing any other shape.
struct RowCounter : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, RowCounter> {
    // Number of open arrays and objects: 0 before the root, 1 among the rows, 2 or more inside a
    // row.
    size_t depth = 0;
    size_t rows = 0;
    bool ok = true;

    // Receives scalars and, through the base handler, member names. They are fine inside a row,
    // but [1] arrives at depth 1 and stops the parse.
    bool Default()
    {
        ok = ok && depth > 1;
        return ok;
    }
    bool StartObject()
    {
        ok = ok && depth >= 1;
        // Counts objects opened directly in the root. For [{"a":{}},{}] the objects open at depths
        // 1, 2 and 1, which gives two rows.
        if (depth++ == 1)
            ++rows;
        return ok;
    }
    bool EndObject(rapidjson::SizeType)
    {
        --depth;
        return true;
    }
    bool StartArray()
    {
        // Depth 0 is the root array and depth 2 or more a member's value; an array in place of a
        // row is refused.
        ok = ok && depth != 1;
        ++depth;
        return ok;
    }
    bool EndArray(rapidjson::SizeType)
    {
        --depth;
        return true;
    }
};

}  // namespace

bool FakePortalUploads::IsUploadResource(const std::string& resource)
{
    return kUploadResources.count(resource) != 0;
}

// Returns a copy, so the caller can go through it while further posts arrive.
std::vector<FakePortalUploads::Row> FakePortalUploads::Rows(const std::string& resource) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_rows.find(resource);
    return it == m_rows.end() ? std::vector<Row>() : it->second;
}

// Reads the separate counter, which also grows when rows are not kept and Rows is empty.
size_t FakePortalUploads::RowCount(const std::string& resource) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_counted.find(resource);
    return it == m_counted.end() ? 0 : it->second;
}

// Both ends are included and compared as text, so the bounds need the format of the data:
// "2024-05-31 10:00:00" is greater than "2024-05-31" and falls outside that upper bound. Rows
// without the member, or with one that is not text, are passed over.
size_t FakePortalUploads::RowsInPeriod(const std::string& resource, const std::string& member,
                                       const std::string& from, const std::string& to) const
{
    size_t n = 0;
    for (const Row& row : Rows(resource)) {
        rapidjson::Document document;
        document.Parse(row.json.c_str(), row.json.size());
        if (document.HasParseError() || !document.IsObject())
            continue;
        auto it = document.FindMember(member.c_str());
        if (it == document.MemberEnd() || !it->value.IsString())
            continue;
        const std::string value(it->value.GetString(), it->value.GetStringLength());
        if (value >= from && value <= to)
            ++n;
    }
    return n;
}

std::map<std::string, size_t> FakePortalUploads::Repeats(const std::string& resource) const
{
    std::map<std::string, size_t> seen;
    for (const Row& row : Rows(resource))
        ++seen[row.json];
    std::map<std::string, size_t> repeats;
    for (const auto& [text, count] : seen)
        if (count > 1)
            repeats[text] = count;
    return repeats;
}

int32_t FakePortalUploads::Posts(const std::string& resource) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_posts.find(resource);
    return it == m_posts.end() ? 0 : it->second;
}

void FakePortalUploads::RefusePortion(const std::string& resource, int32_t n, int status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refusals[resource][n] = status;
}

void FakePortalUploads::SetRowErrors(const std::string& resource, const std::string& errorsJson)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rowErrors[resource] = errorsJson;
}

void FakePortalUploads::SetKeepRows(bool keep)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_keepRows = keep;
}

std::vector<FakePortalUploads::Edit> FakePortalUploads::Edits() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_edits;
}

void FakePortalUploads::SetEditAnswer(const std::string& resource, const std::string& body)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_editAnswers[resource] = body;
}

// Starts post numbering from 1 again and drops the refusals, row errors and actions. Edit answers
// and the keep-rows setting stay as they are.
void FakePortalUploads::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rows.clear();
    m_counted.clear();
    m_posts.clear();
    m_refusals.clear();
    m_rowErrors.clear();
    m_actions.clear();
    m_edits.clear();
}

void FakePortalUploads::OnPost(const std::string& resource, int32_t n, std::function<void()> action)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_actions[resource][n] = std::move(action);
}

bool FakePortalUploads::Handle(const httplib::Request& req, httplib::Response& res, const std::string& resource)
{
    // DepartmentList can also be read from the portal, so the method is checked too; a GET falls
    // through to false.
    if (req.method == "POST" && IsUploadResource(resource))
        return HandleUpload(req, res, resource);
    auto edit = kEditResources.find(resource);
    if (edit == kEditResources.end() || !edit->second.count(req.method))
        return false;
    std::string answer = "true";
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_edits.push_back(Edit{req.method, resource, req.target, req.body});
        if (auto it = m_editAnswers.find(resource); it != m_editAnswers.end())
            answer = it->second;
    }
    res.status = 200;
    res.set_content(answer, "application/json; charset=utf-8");
    return true;
}

bool FakePortalUploads::HandleUpload(const httplib::Request& req, httplib::Response& res, const std::string& resource)
{
    int32_t portion = 0;
    int refusal = 0;
    bool keep = true;
    std::string rowErrors;
    std::function<void()> action;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Counted before anything can fail, so refused and malformed posts use up a number as
        // well.
        portion = ++m_posts[resource];
        auto& refusals = m_refusals[resource];
        if (auto it = refusals.find(portion); it != refusals.end())
            refusal = it->second;
        // Settings are taken before the action runs; what the action changes in them applies from
        // the next post.
        keep = m_keepRows;
        if (auto it = m_rowErrors.find(resource); it != m_rowErrors.end())
            rowErrors = it->second;
        auto& actions = m_actions[resource];
        if (auto it = actions.find(portion); it != actions.end()) {
            // Moved out and erased, so the action runs once.
            action = std::move(it->second);
            actions.erase(it);
        }
    }
    // Runs without the lock, so the action may call this object's own methods, and before the
    // refusal, so a refused post triggers it too.
    if (action)
        action();
    if (refusal) {
        Refuse(res, refusal, "Порция не принята.");
        return true;
    }
    std::vector<Row> rows;
    size_t received = 0;
    if (keep) {
        rapidjson::Document body;
        // The iterative parser keeps deeply nested input off the call stack.
        body.Parse<rapidjson::kParseIterativeFlag>(req.body.c_str(), req.body.size());
        if (body.HasParseError() || !body.IsArray()) {
            Refuse(res, 400, "Ожидается массив строк.");
            return true;
        }
        for (const rapidjson::Value& row : body.GetArray()) {
            if (!row.IsObject()) {
                Refuse(res, 400, "Строка не является объектом.");
                return true;
            }
            // Rows gather in a local list, so a bad row later in the body leaves nothing stored
            // from this post.
            rows.push_back(Row{Compact(row), portion});
        }
        received = body.Size();
    } else {
        // Rows only counted: the body is read without building a document.
        RowCounter counter;
        rapidjson::Reader reader;
        rapidjson::StringStream stream(req.body.c_str());
        if (!reader.Parse<rapidjson::kParseIterativeFlag>(stream, counter) || !counter.ok) {
            Refuse(res, 400, "Ожидается массив объектов.");
            return true;
        }
        received = counter.rows;
    }
    size_t rejected = 0;
    rapidjson::Document errors;
    if (!rowErrors.empty()) {
        errors.Parse(rowErrors.c_str(), rowErrors.size());
        // Text that is not a JSON array counts as no errors, and the answer then carries an empty
        // list.
        if (!errors.HasParseError() && errors.IsArray())
            rejected = errors.Size();
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Rows listed as rejected are counted and kept too; the errors affect the answer alone.
        m_counted[resource] += received;
        auto& kept = m_rows[resource];
        kept.insert(kept.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    }
    // Ten received with two errors give eight loaded. One received with two errors gives 0, where
    // an unsigned subtraction would wrap round.
    const size_t loaded = received > rejected ? received - rejected : 0;
    std::string answer = "{\"ReceivedRowCount\":" + std::to_string(received) +
                         ",\"LoadedRowCount\":" + std::to_string(loaded) +
                         ",\"Errors\":" + (rejected ? rowErrors : std::string("[]")) + "}";
    res.status = 200;
    res.set_content(answer, "application/json; charset=utf-8");
    return true;
}

}  // namespace kv::fakes
