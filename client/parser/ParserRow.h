// One row read from a source: per binding of the loader its source text and
// the value converted to the binding's kind, and the row's JSON object for
// the upload.
#pragma once

#include <cstdint>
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

    // The value payload of binding i in the form of its kind (made from the
    // text when first asked for; owned by the row); null when never set or
    // when the kind keeps no value.
    const void* GetValue(int i) const;
    size_t Size() const { return Texts.size(); }

    IParserBinder* Binder = nullptr;
    // Payloads made so far, one slot per binding once the first is asked
    // for (empty before); read them through GetValue.
    mutable std::vector<void*> Values;
    std::vector<std::string> Texts;

private:
    eValueType KindOf(size_t i) const;

    std::vector<uint8_t> m_set;  // SetValue reached the binding
};
