// One row read from a source: per binding of the loader its source text and
// the value converted to the binding's kind, and the row's JSON object for
// the upload.
#pragma once

#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "parser/IParserBinder.h"

class CParserRow {
public:
    // One empty slot per binding the binder holds now. The binder must
    // outlive the row and keep its bindings unchanged meanwhile.
    explicit CParserRow(IParserBinder* binder);
    ~CParserRow();
    CParserRow(const CParserRow&) = delete;
    CParserRow& operator=(const CParserRow&) = delete;

    // Keeps the text and its value converted by binding i's DataType; false,
    // storing nothing, when i is no position of the row.
    bool SetValue(int i, const std::string& text);
    std::string GetText(int i) const;
    // Frees every value and empties the row.
    void Clear();
    // Appends the row's object to the document's root array.
    void ToJson(rapidjson::Document& document) const;

    // The value payload of binding i, null when never set (or no value).
    const void* GetValue(int i) const;
    size_t Size() const { return Values.size(); }

    IParserBinder* Binder = nullptr;
    std::vector<void*> Values;
    std::vector<std::string> Texts;
};
