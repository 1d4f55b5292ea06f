#include "rest/UploadAnswerReader.h"

#include <rapidjson/document.h>

#include "shared/JsonXmlHelpers.h"
#include "shared/TextConv.h"

void CUploadAnswerReader::Clear()
{
    ReceivedRowCount = 0;
    LoadedRowCount = 0;
    Errors.clear();
}

void CUploadAnswerReader::ReadAnswer(const std::string& body)
{
    // Only an object is read: other answers (the session id of a log-in,
    // the "true" of an edit) are not even parsed, so no copy of them is made.
    const size_t first = body.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || body[first] != '{')
        return;
    // Read as every outside JSON is: iteratively and with the depth limit.
    rapidjson::Document document;
    if (!ParseJson(document, body).empty() || !document.IsObject())
        return;
    auto count = [&document](const char* name) {
        const rapidjson::Value& v = JsonGetMember(document, name);
        return v.IsInt() ? v.GetInt() : 0;
    };
    // The sums wrap like the 32-bit counters they are, without overflow.
    ReceivedRowCount = static_cast<int32_t>(static_cast<uint32_t>(ReceivedRowCount) +
                                            static_cast<uint32_t>(count("ReceivedRowCount")));
    LoadedRowCount =
        static_cast<int32_t>(static_cast<uint32_t>(LoadedRowCount) + static_cast<uint32_t>(count("LoadedRowCount")));

    const rapidjson::Value* list = nullptr;
    const rapidjson::Value& errors = JsonGetMember(document, "Errors");
    const rapidjson::Value& data = JsonGetMember(document, "Data");
    if (errors.IsArray())
        list = &errors;
    else if (data.IsArray())
        list = &data;
    if (!list)
        return;
    for (const rapidjson::Value& element : list->GetArray()) {
        if (!element.IsObject())
            continue;
        const rapidjson::Value& row = JsonGetMember(element, "RowNum");
        const rapidjson::Value& message = JsonGetMember(element, "Message");
        const int32_t rowNum = row.IsInt() ? row.GetInt() : 0;
        const std::string text =
            message.IsString() ? Utf8ToAnsi(std::string(message.GetString(), message.GetStringLength())) : std::string();
        if (rowNum != 0 && !text.empty())
            AddError(rowNum, text);
    }
}

void CUploadAnswerReader::AddError(int32_t rowNum, const std::string& message)
{
    auto error = std::make_unique<UploadRowError>();
    error->RowNum = rowNum;
    error->Message = message;
    Errors.push_back(std::move(error));
}

std::wstring CUploadAnswerReader::GetReceivedRowCountText() const
{
    return std::to_wstring(ReceivedRowCount);
}

std::wstring CUploadAnswerReader::GetLoadedRowCountText() const
{
    return std::to_wstring(LoadedRowCount);
}
