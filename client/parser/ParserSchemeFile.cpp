#include "parser/ParserSchemeFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include <rapidjson/document.h>

#include "shared/Base64.h"
#include "shared/JsonXmlHelpers.h"
#include "shared/TextConv.h"

namespace {

std::filesystem::path ToPath(const std::wstring& path)
{
    return std::filesystem::path(WideToUtf8(path));
}

std::wstring SystemMessage(int code)
{
    char buffer[256];
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return text ? Utf8ToWide(text) : std::wstring();
}

}  // namespace

bool ExportParserSchemeToFile(const std::wstring& path, const CParserSchemesItem& scheme)
{
    rapidjson::Document doc;
    doc.SetObject();
    auto& a = doc.GetAllocator();
    const std::string name = Base64EncodeString(WideToAnsi(scheme.Name));
    const std::string templ = Base64EncodeString(WideToAnsi(scheme.TeplateFileName));
    const std::string data = Base64Encode(scheme.Data.data(), scheme.Data.size());
    JsonAddStringMember(doc, a, "Parser", &scheme.ParserGUID);
    JsonAddStringMember(doc, a, "Name", &name);
    JsonAddStringMember(doc, a, "TeplateFileName", &templ);
    JsonAddIntMember(doc, a, "Type", &scheme.Type);
    JsonAddStringMember(doc, a, "Data", &data);
    const std::string text = JsonToString(doc, false);
    std::ofstream out(ToPath(path), std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    return static_cast<bool>(out);
}

bool IsValidJsonText(const std::string& text, std::wstring& error)
{
    try {
        rapidjson::Document doc;
        doc.Parse(text.c_str(), text.size());
        if (!doc.HasParseError())
            return true;
        error = AnsiToWide(GetJsonParseError(doc));
    } catch (const std::exception& e) {
        error = AnsiToWide(e.what());
    }
    return false;
}

bool ImportParserSchemeFromFile(const std::wstring& path, CParserSchemesItem** scheme, std::wstring& error)
{
    std::error_code ec;
    const auto file = ToPath(path);
    if (!std::filesystem::is_regular_file(file, ec)) {
        error = SystemMessage(ENOENT);
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        error = SystemMessage(EIO);
        return false;
    }
    if (!IsValidJsonText(text, error))
        return false;
    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    if (!doc.IsObject()) {
        error = L"Отсутствует значение: Parser";
        return false;
    }
    static const char* const members[] = {"Parser", "Name", "TeplateFileName", "Type", "Data"};
    for (const char* m : members) {
        if (!doc.HasMember(m)) {
            error = L"Отсутствует значение: " + AnsiToWide(m);
            return false;
        }
    }
    for (const char* m : members) {
        const bool number = std::strcmp(m, "Type") == 0;
        if (number ? !doc[m].IsNumber() : !doc[m].IsString()) {
            error = L"Не верный тип для: " + AnsiToWide(m);
            return false;
        }
    }
    for (const char* m : {"Parser", "Name"}) {
        if (doc[m].GetStringLength() == 0) {
            error = L"Данные отсутствуют: " + AnsiToWide(m);
            return false;
        }
    }
    const auto& type = doc["Type"];
    const int64_t kind = type.IsInt64() ? type.GetInt64() : static_cast<int64_t>(type.GetDouble());
    if (kind < 0 || kind > 5) {
        error = L"Не верное значение: Type";
        return false;
    }
    auto text_of = [&doc](const char* m) { return std::string(doc[m].GetString(), doc[m].GetStringLength()); };
    std::unique_ptr<CParserSchemesItem> created;
    CParserSchemesItem* target = *scheme;
    if (!target) {
        created = std::make_unique<CParserSchemesItem>();
        target = created.get();
    }
    target->ParserGUID = text_of("Parser");
    target->Name = AnsiToWide(Base64DecodeToString(text_of("Name")));
    target->TeplateFileName = AnsiToWide(Base64DecodeToString(text_of("TeplateFileName")));
    target->Type = static_cast<int>(kind);
    target->Data = Base64Decode(text_of("Data"));
    if (created)
        *scheme = created.release();
    return true;
}
