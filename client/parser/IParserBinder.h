// The settings of one loader and its column bindings, written to and read
// from the binder JSON that a loader scheme keeps as its Data.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "parser/IParserBinderOneColumn.h"
#include "platform/Guid.h"

class IParserBinder {
public:
    IParserBinder() = default;
    IParserBinder(const IParserBinder&) = delete;
    IParserBinder& operator=(const IParserBinder&) = delete;
    virtual ~IParserBinder();

    // Deletes every binding and empties the list.
    virtual void ClearColumns();
    // Appends a binding; the binder owns it from then on.
    virtual void AddColumn(IParserBinderOneColumn* column);
    virtual std::string SaveToJson() = 0;
    // Bytes need no terminating zero. False on a syntax error or bindings
    // beyond the limits of CheckBinderJsonLimits (HasError and LastError set;
    // no binding or setting is taken then) or when the root has no "Bind" (no
    // error text).
    virtual bool LoadFromJson(const char* bytes, size_t length) = 0;

    bool LoadFromJsonText(const std::string& text) { return LoadFromJson(text.data(), text.size()); }

    // First binding whose SourceName / TargetName equals the text, Latin
    // letters compared without case; null when none.
    IParserBinderOneColumn* FindColumnBySourceName(const std::string& name) const;
    IParserBinderOneColumn* FindColumnByTargetName(const std::string& name) const;

    // Ties source field `position` named `name` to the bindings; false when
    // no binding takes it.
    bool MatchSourceField(int position, const std::string& name);

    std::string LastError;
    bool HasError = false;
    static constexpr const char* BindKey = "Bind";
    std::vector<IParserBinderOneColumn*> Columns;

protected:
    using JsonValue = rapidjson::Value;
    using JsonAllocator = rapidjson::Document::AllocatorType;

    // The common writing steps: "Parser" from the GUID, the settings of the
    // loader type, then every binding that `ownColumn` recognises (it gives
    // the binding's isTrimData) and that has a Key, a DataType and a
    // SourceName or Number.
    std::string SaveJsonCommon(const GUID& parserGuid,
                               const std::function<void(JsonValue& bind, JsonAllocator& a)>& writeSettings,
                               const std::function<bool(const IParserBinderOneColumn* column, bool& isTrimData)>& ownColumn) const;

    // The common reading steps: `readSettings` takes "Bind"; each object
    // member becomes a binding made by `newColumn`, handed to `append`
    // with the isTrimData flag read.
    bool LoadJsonCommon(const char* bytes, size_t length,
                        const std::function<void(const JsonValue& bind)>& readSettings,
                        const std::function<IParserBinderOneColumn*()>& newColumn,
                        const std::function<void(IParserBinderOneColumn*, bool isTrimData)>& append);
};

// Limits on a binder JSON, which comes from outside (a stored or an imported
// scheme): how many bindings it holds, and the index of a binding's object in
// its group (every uploaded row gets that many objects).
constexpr size_t kMaxBinderColumns = 4096;
constexpr int kMaxIndexInGroup = 1023;

// Checks the binding objects of a "Bind" object against the limits, and that
// their numbers ("Number", "GroupType", "IndexInGroup") are whole numbers an
// int holds. False with the reason (ANSI code page) for the first that is not.
bool CheckBinderJsonLimits(const rapidjson::Value& bind, std::string& error);

// Fills a binding from a column object; returns the "isTrimData" flag read
// (true only for the literal true).
bool LoadColumnFromJson(IParserBinderOneColumn* column, const std::string& memberName, const rapidjson::Value& object);

// Settings readers of the binder JSON: the value is taken only when the
// member is present and of the expected JSON type (for an int: a number an
// int holds, a fraction cut off).
bool JsonReadString(const rapidjson::Value& object, const char* name, std::string& out);
bool JsonReadInt(const rapidjson::Value& object, const char* name, int& out);
