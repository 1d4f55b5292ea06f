/*
 * Fills a grid description from an XML document. LoadXml fetches the entry's bytes from the
 * archive and passes them to LoadXmlBytes, which parses them, checks the required elements and the
 * column count, and then hands each column element to ReadColumn. How attribute text is decoded is
 * settled once per document from the raw bytes and travels along as a TextOf. Every check that can
 * refuse the document comes before the first field is written, so a refused one leaves the object
 * as it was.
 */
#include "Dialogs/grid/GridInfo.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdint>
#include <string>

#include "KVConnection.h"
#include "KVResourceDataWorker.h"
#include "shared/TextConv.h"
#include "shared/TypedValue.h"

namespace {

// The shipped documents are stored in the ANSI code page and say so in their
// declaration; pugixml keeps such bytes as they are. Documents without that
// declaration are read as the UTF-8 pugixml made of them.
struct TextOf {
    bool ansi = false;
    std::wstring operator()(const pugi::xml_attribute& a) const
    {
        const std::string value = a.value();
        return ansi ? AnsiToWide(value) : Utf8ToWide(value);
    }
};

// The declaration is not part of the parsed document: read it from the bytes.
bool DeclaresAnsi(const void* data, size_t size)
{
    const std::string head(static_cast<const char*>(data), std::min<size_t>(size, 256));
    // With position 0, rfind tests the very start only: anything in front of the declaration, a
    // byte order mark included, makes the document count as UTF-8.
    if (head.rfind("<?xml", 0) != 0)
        return false;
    const std::string declaration = ToLowerA(head.substr(0, head.find("?>")));
    return declaration.find("windows-1251") != std::string::npos || declaration.find("cp1251") != std::string::npos;
}

// Only the first letter decides, in either case: "Right" and "r" give 1, "center" gives 2,
// anything else gives 0. A missing attribute therefore also sets HeaderAlign to 0, not the 2 a new
// column starts with.
int32_t Alignment(const std::wstring& value)
{
    if (value.empty())
        return 0;
    const wchar_t first = ToUpperChar(value[0]);
    if (first == L'R')
        return 1;
    if (first == L'C')
        return 2;
    return 0;
}

// Looks for "money" as a whole token between white space, in any letter case. For "N2 Money" the
// first token is "N2", then pos moves from 2 to 3 and "Money" matches; "MoneyX" does not.
bool IsMoneyFormat(const std::wstring& format)
{
    size_t pos = 0;
    while (pos < format.size()) {
        while (pos < format.size() && iswspace(format[pos]))
            ++pos;
        size_t end = pos;
        while (end < format.size() && !iswspace(format[end]))
            ++end;
        if (end > pos && ToLowerW(format.substr(pos, end - pos)) == L"money")
            return true;
        pos = end;
    }
    return false;
}

// Also works on a null node: pugixml then returns empty attributes and the fallbacks given here
// apply, such as a width of 50.
void ReadColumn(const pugi::xml_node& node, GridColumnInfo& column, const TextOf& text)
{
    column.Name = text(node.attribute("Name"));
    column.Sqlite = text(node.attribute("Sqlite"));
    column.Grid = text(node.attribute("Grid"));
    column.Xml = text(node.attribute("Xml"));
    column.isHiden = node.attribute("isHiden").as_bool(false);
    column.isReadOnly = node.attribute("isReadOnly").as_bool(false);
    column.ShouldSort = node.attribute("ShouldSort").as_bool(false);
    column.Width = node.attribute("Width").as_int(50);
    column.ColumnAlign = Alignment(text(node.attribute("ColumnAlign")));
    column.HeaderAlign = Alignment(text(node.attribute("HeaderAlign")));
    column.isHeaderMultiLine = node.attribute("isHeaderMultiLine").as_bool(false);
    const std::wstring typeName = text(node.attribute("Type"));
    column.Type = typeName.empty() ? static_cast<int32_t>(eValueType::Last)
                                   : static_cast<int32_t>(ParseValueTypeName(typeName));
    column.Format = text(node.attribute("Format"));
    column.isMoney = IsMoneyFormat(column.Format) ? 1 : 0;
    const pugi::xml_attribute represented = node.attribute("Represented");
    column.Represented = (represented && ToLowerW(text(represented)) == L"checkbox") ? 0 : 1;
}

}  // namespace

bool CKVGridInfo::LoadXml(const std::string& entryName, CKVResourceDataWorker* archive)
{
    if (!archive)
        archive = g_pResourceData;
    if (!archive)
        return false;
    uint8_t* data = nullptr;
    int32_t size = 0;
    if (!archive->ReadEntry(data, size, entryName))
        return false;
    // A negative size would turn into a huge size_t, so it is passed as 0.
    const bool loaded = LoadXmlBytes(data, size > 0 ? static_cast<size_t>(size) : 0);
    // The parsed texts have been copied into the object's own strings by now, so nothing refers to
    // the buffer any more.
    delete[] data;
    return loaded;
}

bool CKVGridInfo::LoadXmlBytes(const void* data, size_t size)
{
    pugi::xml_document doc;
    if (!data || !doc.load_buffer(data, size))
        return false;
    const pugi::xml_node root = doc.child("Root");
    const pugi::xml_node grid = root.child("Grid");
    const pugi::xml_node sqlite = root.child("Sqlite");
    const pugi::xml_node columnsNode = root.child("Columns");
    const pugi::xml_node xml = root.child("Xml");
    // A child of a null node is again a null node, so the lookups above need no checks in between.
    if (!root || !grid || !sqlite || !columnsNode || !xml)
        return false;
    const int32_t count = columnsNode.attribute("Count").as_int(0);
    // 512 columns are accepted, 513 refuse the document. A missing or negative Count passes and
    // gives no columns.
    if (count > kMaxColumns)
        return false;
    const TextOf text{DeclaresAnsi(data, size)};

    HeaderLineCount = grid.attribute("HeaderLineCount").as_int(0);
    isSingleSel = grid.attribute("isSingleSel").as_bool(false);
    isReadOnly = grid.attribute("isReadOnly").as_bool(false);
    isWholeRowSel = grid.attribute("isWholeRowSel").as_bool(false);
    isRowHeader = grid.attribute("isRowHeader").as_bool(false);
    Select = text(sqlite.attribute("Select"));
    for (int32_t n = 0; n < count; ++n) {
        GridColumnInfo column;
        column.index = n;
        // A missing element still gives a column, with every default.
        std::string element = "I";
        // Elements are named by position: "I0", "I1" and so on. With Count 3 and no "I1" there are
        // still three columns, so "I2" keeps index 2.
        element += std::to_string(n);
        ReadColumn(columnsNode.child(element.c_str()), column, text);
        columns.push_back(std::move(column));
    }
    RootTableName = text(xml.attribute("RootTableName"));
    NodeName = text(xml.attribute("NodeName"));
    return true;
}
