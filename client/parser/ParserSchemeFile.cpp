/*
 * Turns one loader scheme into a five-member JSON object and back. Export encodes the two names
 * and the binder bytes as Base64; import undoes this in reverse order. Import runs its checks from
 * the cheapest to the most detailed (file, JSON syntax, members, values, binder limits) and
 * touches the caller's item only after the last one, so a refused file leaves that item as it was.
 */
#include "parser/ParserSchemeFile.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <rapidjson/document.h>

#include "parser/IParserBinder.h"
#include "shared/Base64.h"
#include "shared/FileUtils.h"
#include "shared/JsonXmlHelpers.h"
#include "shared/TextConv.h"

bool ExportParserSchemeToFile(const std::wstring& path, const CParserSchemesItem& scheme)
{
    rapidjson::Document doc;
    doc.SetObject();
    auto& a = doc.GetAllocator();
    // Import must mirror this order: Base64 is taken off first, then the narrow text is widened.
    // Changing one side alone makes the names unreadable.
    const std::string name = Base64EncodeString(WideToAnsi(scheme.Name));
    const std::string templ = Base64EncodeString(WideToAnsi(scheme.TeplateFileName));
    const std::string data = Base64Encode(scheme.Data.data(), scheme.Data.size());
    JsonAddStringMember(doc, a, "Parser", &scheme.ParserGUID);
    JsonAddStringMember(doc, a, "Name", &name);
    JsonAddStringMember(doc, a, "TeplateFileName", &templ);
    JsonAddIntMember(doc, a, "Type", &scheme.Type);
    JsonAddStringMember(doc, a, "Data", &data);
    return WriteStringToFile(path, JsonToString(doc, false));
}

// Parses into a throwaway document just for the verdict. An empty text is a parse error too, and
// an exception raised on the way becomes error text instead of reaching the caller.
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
    // The system texts of "no such file" and of a failed read.
    if (!FileExists(path)) {
        error = GetErrorMessage(ENOENT);
        return false;
    }
    // The limit is inclusive: 16777216 bytes pass, one more is refused.
    const uint64_t size = FindFileSize(path);
    if (size > kMaxSchemeFileSize) {
        error = L"Файл слишком велик: " + std::to_wstring(size) + L" байт, допустимо не больше " +
                std::to_wstring(kMaxSchemeFileSize);
        return false;
    }
    std::string text;
    if (!ReadFileToString(path, text)) {
        error = GetErrorMessage(EIO);
        return false;
    }
    if (!IsValidJsonText(text, error))
        return false;
    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    // Valid JSON may still be an array or a bare number, and RapidJSON allows member lookup on
    // objects only. Such a file is reported as lacking the first member.
    if (!doc.IsObject()) {
        error = L"Отсутствует значение: Parser";
        return false;
    }
    static const char* const members[] = {"Parser", "Name", "TeplateFileName", "Type", "Data"};
    // Presence is settled for all members before their types, because doc[m] below requires that
    // the member exists.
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
    // Only these two must hold text; an empty TeplateFileName or Data is accepted.
    for (const char* m : {"Parser", "Name"}) {
        if (doc[m].GetStringLength() == 0) {
            error = L"Данные отсутствуют: " + AnsiToWide(m);
            return false;
        }
    }
    // RapidJSON keeps 3.0 as a double, so it takes the second branch and becomes 3, while 6.5
    // becomes -1 and fails the range check.
    const auto& type = doc["Type"];
    // A number far out of range is refused before it is cut to an integer.
    const int64_t kind = type.IsInt64()                                       ? type.GetInt64()
                         : type.GetDouble() > -1.0 && type.GetDouble() < 6.0 ? static_cast<int64_t>(type.GetDouble())
                                                                             : -1;
    if (kind < 0 || kind > 5) {
        error = L"Не верное значение: Type";
        return false;
    }
    auto text_of = [&doc](const char* m) { return std::string(doc[m].GetString(), doc[m].GetStringLength()); };
    // The binder JSON in "Data" becomes a loader's bindings: its limits are
    // checked here already, so that such a scheme never enters the store.
    std::vector<uint8_t> data = Base64Decode(text_of("Data"));
    {
        rapidjson::Document binder;
        // Parsed without recursion, however deep the text nests.
        binder.Parse<rapidjson::kParseIterativeFlag>(reinterpret_cast<const char*>(data.data()), data.size());
        std::string reason;
        // Data that is no JSON object, or has no bindings member, skips the limits and is imported
        // as it stands.
        if (!binder.HasParseError() && binder.IsObject()) {
            auto bind = binder.FindMember(IParserBinder::BindKey);
            if (bind != binder.MemberEnd() && !CheckBinderJsonLimits(bind->value, reason)) {
                error = L"Не верное значение: Data (" + AnsiToWide(reason) + L")";
                return false;
            }
        }
    }
    // Owns a new item until every field is filled; an exception before release() frees it and
    // leaves *scheme null. ID is not set here: an existing item keeps its own, a new one stays at
    // -1 until a store numbers it.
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
    target->Data = std::move(data);
    if (created)
        *scheme = created.release();
    return true;
}
