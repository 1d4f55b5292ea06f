// The settings of the delimited-text loader: delimiter, header and first
// data line, code page, and its column bindings.
#pragma once

#include <string>

#include "parser/IParserBinder.h"

class CParserCSVBinderOneColumn : public IParserBinderOneColumn {
public:
    bool isTrimData = false;  // kept with the binding; reading ignores it
};

class CParserCSVBinder : public IParserBinder {
public:
    CParserCSVBinder() = default;
    ~CParserCSVBinder() override;

    std::string SaveToJson() override;
    bool LoadFromJson(const char* bytes, size_t length) override;
    // Appends a binding of this loader type; the binder owns it.
    virtual void AppendColumn(CParserCSVBinderOneColumn* column);

    std::string GetTextDelimiter() const { return TextDelimiter; }
    void SetTextDelimiter(const std::string& delimiter) { TextDelimiter = delimiter; }
    std::string GetTextQuote() const { return TextQuote; }
    void SetTextQuote(const std::string& quote) { TextQuote = quote; }
    // The code page as decimal text; the number is its leading digits (0
    // when there are none: the ANSI code page).
    void SetSourceEncode(const std::string& text);
    void SetSourceEncodeCode(int codePage);
    std::string GetSourceEncode() const { return SourceEncodeText; }
    int GetSourceEncodeCode() const { return SourceEncode; }

    std::string TextDelimiter = "\t";
    std::string TextQuote;
    int HeaderLine = -1;     // from 0; -1: no header line
    int FirstDataLine = 0;   // from 0
    int LastLine = -1;       // kept; reading does not stop at it
    std::string SourceEncodeText;
    int SourceEncode = 0;
};

// A delimiter given as a C escape ("\t"), a decimal code ("009") or the name
// of an ASCII control character ("HT") as one character; anything else is
// returned unchanged.
std::string ConvertDelimiterName(const std::string& text);
