// The settings of the dBase loader: the source code page and its column
// bindings.
#pragma once

#include <string>

#include "parser/IParserBinder.h"

class CParserDBFBinderOneColumn : public IParserBinderOneColumn {
public:
    bool isTrimData = false;  // kept with the binding; reading ignores it
};

class CParserDBFBinder : public IParserBinder {
public:
    CParserDBFBinder() = default;
    ~CParserDBFBinder() override;

    std::string SaveToJson() override;
    bool LoadFromJson(const char* bytes, size_t length) override;
    // Appends a binding of this loader type; the binder owns it.
    virtual void AppendColumn(CParserDBFBinderOneColumn* column);

    // The code page as decimal text and its value (atol). Only 866 has a
    // meaning: texts and field names are then OEM and converted to ANSI.
    void SetSourceEncode(const std::string& text);
    void SetSourceEncodeCode(int codePage);
    std::string GetSourceEncode() const { return SourceEncodeText; }
    int GetSourceEncodeCode() const { return SourceEncode; }

    std::string SourceEncodeText;
    int SourceEncode = 0;
};
