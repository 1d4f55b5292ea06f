// The uploads and edits the fake portal takes. An upload post (Sale,
// Purchase, GoodsList, SupplierList, StockBalance, DepartmentList) carries a
// JSON array of row objects; the portal keeps every row per resource and
// answers with "ReceivedRowCount", "LoadedRowCount" and "Errors". A chosen
// post of a resource (a portion) can be refused. The edits (Company,
// ProdContract, BankDetails, ClientError; POST, PUT, DELETE) are recorded and
// answered "true".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace kv::fakes {

class FakePortalUploads {
public:
    struct Row {
        std::string json;  // the row object, compact UTF-8
        int32_t portion;   // the post it came with (from 1)
    };
    struct Edit {
        std::string method;
        std::string resource;
        std::string target;  // path and query
        std::string body;
    };

    static bool IsUploadResource(const std::string& resource);

    // Rows received per resource, in arrival order.
    std::vector<Row> Rows(const std::string& resource) const;
    size_t RowCount(const std::string& resource) const;
    // Rows whose text member `member` lies in [from, to] (texts compared, so
    // "2024-05-01" to "2024-05-31 23:59:59" is May 2024).
    size_t RowsInPeriod(const std::string& resource, const std::string& member, const std::string& from,
                        const std::string& to) const;
    // Every row text received more than once, with its number of arrivals.
    std::map<std::string, size_t> Repeats(const std::string& resource) const;
    // Posts received per resource (refused ones too), counted since Clear.
    int32_t Posts(const std::string& resource) const;
    // The n-th post of the resource (counted since Clear, from 1) is refused
    // with the HTTP status and the portal's error envelope; its rows are
    // not kept.
    void RefusePortion(const std::string& resource, int32_t n, int status = 500);
    // Every answer of the resource lists these rejected rows (a JSON array of
    // {"RowNum", "Message"} objects) and loads that many rows fewer.
    void SetRowErrors(const std::string& resource, const std::string& errorsJson);
    // Runs the action when the n-th post of the resource (counted since
    // Clear, from 1) arrives, before it is answered: the client waits for
    // the answer meanwhile (a file changed while its upload posts).
    void OnPost(const std::string& resource, int32_t n, std::function<void()> action);
    // Rows counted but not kept (benchmarks of large files).
    void SetKeepRows(bool keep);

    std::vector<Edit> Edits() const;
    // The answer of the edits of a resource ("true" unless set).
    void SetEditAnswer(const std::string& resource, const std::string& body);

    void Clear();

    // Answers an upload or an edit; false for any other request.
    bool Handle(const httplib::Request& req, httplib::Response& res, const std::string& resource);

private:
    bool HandleUpload(const httplib::Request& req, httplib::Response& res, const std::string& resource);

    mutable std::mutex m_mutex;
    std::map<std::string, std::vector<Row>> m_rows;
    std::map<std::string, size_t> m_counted;
    std::map<std::string, int32_t> m_posts;
    std::map<std::string, std::map<int32_t, int>> m_refusals;
    std::map<std::string, std::string> m_rowErrors;
    std::map<std::string, std::map<int32_t, std::function<void()>>> m_actions;
    std::map<std::string, std::string> m_editAnswers;
    std::vector<Edit> m_edits;
    bool m_keepRows = true;
};

}  // namespace kv::fakes
