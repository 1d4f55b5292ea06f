/*
 * Holds the dBase loader's settings and turns them into JSON and back. The walk over the bindings
 * is left to the shared save and load routines; the callbacks given here add what is particular to
 * dBase, namely the source code page and the trim flag of a binding.
 */
#include "parser/dbf/ParserDBFBinder.h"

#include <cstdlib>

#include "parser/dbf/ParserDBF.h"

CParserDBFBinder::~CParserDBFBinder()
{
    ClearColumns();
}

void CParserDBFBinder::AppendColumn(CParserDBFBinderOneColumn* column)
{
    AddColumn(column);
}

// The text is kept as given, so saving writes it back unchanged, while atol reads its leading
// digits: "866" gives 866, and text without leading digits gives 0.
void CParserDBFBinder::SetSourceEncode(const std::string& text)
{
    SourceEncodeText = text;
    SourceEncode = static_cast<int>(std::atol(text.c_str()));
}

void CParserDBFBinder::SetSourceEncodeCode(int codePage)
{
    SourceEncode = codePage;
    SourceEncodeText = std::to_string(codePage);
}

std::string CParserDBFBinder::SaveToJson()
{
    return SaveJsonCommon(
        CParserDBF::Guid,
        [this](JsonValue& bind, JsonAllocator& a) {
            bind.AddMember("SourceEncode",
                           JsonValue(SourceEncodeText.c_str(), static_cast<rapidjson::SizeType>(SourceEncodeText.size()), a),
                           a);
        },
        [](const IParserBinderOneColumn* column, bool& trim) {
            // A binding of another loader type fails the cast, and its trim value is left
            // untouched.
            auto* own = dynamic_cast<const CParserDBFBinderOneColumn*>(column);
            if (!own)
                return false;
            trim = own->isTrimData;
            return true;
        });
}

bool CParserDBFBinder::LoadFromJson(const char* bytes, size_t length)
{
    return LoadJsonCommon(
        bytes, length,
        [this](const JsonValue& bind) {
            std::string s;
            if (JsonReadString(bind, "SourceEncode", s))
                SetSourceEncode(s);
        },
        [] { return new CParserDBFBinderOneColumn; },
        [this](IParserBinderOneColumn* column, bool trim) {
            // The static cast relies on the column coming from the creating callback just above.
            auto* own = static_cast<CParserDBFBinderOneColumn*>(column);
            own->isTrimData = trim;
            AppendColumn(own);
        });
}
