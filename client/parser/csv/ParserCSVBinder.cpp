/*
 * Holds the settings of the delimited-text loader, moves them to and from JSON, and turns a
 * written delimiter name into its character. The shared JSON helpers do the common part, while the
 * lambdas passed to them add this loader's own settings and the trim flag of each binding. Text
 * and number of the code page are two views of one setting, so the setters change them together.
 */
#include "parser/csv/ParserCSVBinder.h"

#include <cstdlib>

#include "parser/csv/ParserCSV.h"
#include "shared/JsonXmlHelpers.h"

CParserCSVBinder::~CParserCSVBinder()
{
    ClearColumns();
}

void CParserCSVBinder::AppendColumn(CParserCSVBinderOneColumn* column)
{
    AddColumn(column);
}

void CParserCSVBinder::SetSourceEncode(const std::string& text)
{
    // The text is kept as given, since saving writes the text and not the number: "1251 x" reads
    // as 1251 but is saved unchanged.
    SourceEncodeText = text;
    SourceEncode = static_cast<int>(std::atol(text.c_str()));
}

void CParserCSVBinder::SetSourceEncodeCode(int codePage)
{
    SourceEncode = codePage;
    SourceEncodeText = std::to_string(codePage);
}

std::string CParserCSVBinder::SaveToJson()
{
    return SaveJsonCommon(
        CParserCSV::Guid,
        [this](JsonValue& bind, JsonAllocator& a) {
            JsonAddStringMember(bind, a, "TextDelimiter", &TextDelimiter);
            JsonAddStringMember(bind, a, "TextQuote", &TextQuote);
            JsonAddIntMember(bind, a, "HeaderLine", &HeaderLine);
            JsonAddIntMember(bind, a, "FirstDataLine", &FirstDataLine);
            JsonAddIntMember(bind, a, "LastLine", &LastLine);
            JsonAddStringMember(bind, a, "SourceEncode", &SourceEncodeText);
        },
        [](const IParserBinderOneColumn* column, bool& trim) {
            auto* own = dynamic_cast<const CParserCSVBinderOneColumn*>(column);
            if (!own)
                return false;
            trim = own->isTrimData;
            return true;
        });
}

bool CParserCSVBinder::LoadFromJson(const char* bytes, size_t length)
{
    return LoadJsonCommon(
        bytes, length,
        [this](const JsonValue& bind) {
            std::string s;
            // A string that cannot be read leaves its setting as it was, so loading over a used
            // binder does not bring back the defaults.
            if (JsonReadString(bind, "TextDelimiter", s))
                SetTextDelimiter(s);
            if (JsonReadString(bind, "TextQuote", s))
                SetTextQuote(s);
            JsonReadInt(bind, "HeaderLine", HeaderLine);
            JsonReadInt(bind, "FirstDataLine", FirstDataLine);
            JsonReadInt(bind, "LastLine", LastLine);
            if (JsonReadString(bind, "SourceEncode", s))
                SetSourceEncode(s);
        },
        [] { return new CParserCSVBinderOneColumn; },
        [this](IParserBinderOneColumn* column, bool trim) {
            // The cast relies on the lambda above, which makes the bindings of this type.
            auto* own = static_cast<CParserCSVBinderOneColumn*>(column);
            own->isTrimData = trim;
            AppendColumn(own);
        });
}

std::string ConvertDelimiterName(const std::string& t)
{
    if (t.empty())
        return t;
    if (t[0] == '\\') {
        if (t.size() != 2)
            return t;
        switch (t[1]) {
        // Built by count, because a string made from the literal "\0" would be empty.
        case '0': return std::string(1, '\0');
        case '\'': return "'";
        case '"': return "\"";
        case '?': return "?";
        case '\\': return "\\";
        case 'a': return "\a";
        case 'b': return "\b";
        case 't': return "\t";
        case 'f': return "\f";
        case 'n': return "\n";
        case 'r': return "\r";
        case 'v': return "\v";
        default: return t;
        }
    }
    bool digits = true;
    for (char c : t)
        if (c < '0' || c > '9')
            digits = false;
    if (digits) {
        // Only the low byte counts: "009" gives a tab, and so does "265", since 265 - 256 = 9.
        long code = std::atol(t.c_str());
        return std::string(1, static_cast<char>(static_cast<unsigned char>(code & 0xFF)));
    }
    static const char* const names[] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS", "HT", "LF",
                                        "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
                                        "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
    // The position in the list is the character code: "HT" stands at 9, the tab. Case matters, so
    // "ht" comes back unchanged.
    for (int i = 0; i < 32; ++i)
        if (t == names[i])
            return std::string(1, static_cast<char>(i));
    return t;
}
