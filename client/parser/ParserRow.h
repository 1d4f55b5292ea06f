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
    // Appends the row's object to the document's root array. A blank value
    // (an empty text, only blanks, no field in the source; for a date or
    // time also a no-date spelling such as "00.00.0000" or "01.01.0001") of
    // a text binding is the empty text, required or not. Of a binding of
    // another kind marked Required, or a text that is not blank and cannot
    // be read whole as its binding's kind (a number, a date or a time), it
    // appends nothing: false, with the binding's position in `column` and
    // the reason in `fault`. A blank optional date, time or date and time
    // is left out of the object (no made-up day); a blank optional number
    // is 0 where its field was set, and missing (left out as a plain or
    // object member, 0 in an array of values) where it never was.
    bool ToJson(rapidjson::Document& document, int* column = nullptr, eRowFault* fault = nullptr) const;

    // The value payload of binding i in the form of its kind (made from the
    // text when first asked for; owned by the row); null when never set, when
    // the kind keeps no value or when the text cannot be read as the kind.
    const void* GetValue(int i) const;
    size_t Size() const { return Texts.size(); }

    IParserBinder* Binder = nullptr;
    // Payloads made so far, one slot per binding once the first is asked
    // for (empty before); read them through GetValue.
    mutable std::vector<void*> Values;
    std::vector<std::string> Texts;

private:
    friend class CParserCSV;

    eValueType KindOf(size_t i) const;
    // SetValue for a row just made by its reader (no value made yet, i a
    // position of the row), from the bytes of the text.
    void SetFreshText(size_t i, const char* text, size_t size)
    {
        Texts[i].assign(text, size);
        m_set[i] = 1;
    }

    // SetValue reached the binding: 1 per binding (a string, so that the
    // usual few bindings need no allocation of their own).
    std::string m_set;
};

// Whether a text that a date, time or date-and-time column cannot read is
// in a shape the column reads with a four-digit year, naming a real day,
// yet lies outside the range a time value holds (1970-3000): "18991230",
// "01.01.1900".
bool DateTextOutOfRange(const std::string& text, eValueType type);
