/*
 * Holds the catalogue of target fields a source column can be bound to, and derives everything
 * else from it. MakeTargetFields turns all rows into field objects with the control ids of one
 * dialog, SelectTargetFields narrows them to the sections of a data kind, and ApplyTargetField
 * copies a chosen field into a binding. MarkRequiredBindings later works out the required marks
 * anew from the same catalogue, matching by target name. NormalizeDelimiter stands apart: it
 * rewrites a delimiter typed as a character code into its escape form.
 */
#include "parser/ParserTargetFields.h"

#include <cwchar>
#include <cwctype>
#include <iterator>

#include "parser/IParserBinder.h"
#include "shared/TextConv.h"

namespace {

struct Entry {
    // Block of the catalogue, 0 to 6, which is not the data kind: SectionShownForKind maps one to
    // the other, and SectionCaption is indexed by this number.
    int section;
    const wchar_t* name;  // null: entry 5, named after the data kind
    const wchar_t* label;
    eValueType type;
    bool required;
    // Label id, then combo id, for a dialog that is neither DBase nor Odbc. The Odbc pairs are
    // kept in kOdbcIds, matched by row position.
    int ids271[2];
    // The same pair for the DBase dialog.
    int ids1733[2];
    const char* groupName;
    eGroupType groupType;
    const char* nameInGroup;
    // Tells apart the objects of a GroupArrayOfObjects group; -1 in rows of the other group types.
    int indexInGroup;
    // Title and body are set together or both null: only the title is tested before the two are
    // joined.
    const wchar_t* hintTitle;
    const wchar_t* hintBody;
};

constexpr eValueType S = eValueType::String;
constexpr eValueType I = eValueType::Integer;
constexpr eValueType D = eValueType::Double;
constexpr eValueType T = eValueType::Date;
constexpr eGroupType N = GroupNone;
// The three barcode rows use this with one group name and no index or inner name, so only their
// row order tells them apart.
constexpr eGroupType V = GroupArrayOfValues;
// Rows with the same group name and index describe one object: SupplierCode1 and
// SupplierGoodsCode1 both have index 0 and differ in nameInGroup, and the pair ending in 2 has
// index 1.
constexpr eGroupType O = GroupArrayOfObjects;

// clang-format off
const Entry kCatalogue[] = {
    {0, L"DepartmentCode", L"Код подразд-ния", S, true, {1395, 1306}, {1396, 1307}, "", N, "", -1,
     L"Идентификатор подразделения", L"Код подразделения во внутренней учетной системе."},
    {0, L"GoodsCode", L"Код товара", S, true, {1398, 1327}, {1399, 1328}, "", N, "", -1, nullptr, nullptr},
    {0, L"SupplierCode", L"Код поставщика", S, true, {1401, 1330}, {1402, 1331}, "", N, "", -1, nullptr, nullptr},
    {0, L"Quantity", L"Количество", I, true, {1404, 1333}, {1405, 1334}, "", N, "", -1, nullptr, nullptr},
    {0, nullptr, L"Дата документа", T, true, {1407, 1336}, {1408, 1337}, "", N, "", -1, nullptr, nullptr},
    {2, L"PurchaseDocNum", L"Номер документа", S, true, {1410, 1339}, {1411, 1340}, "", N, "", -1, nullptr, nullptr},
    {2, L"PurchaseDocType", L"Тип документа", S, true, {1413, 1345}, {1414, 1346}, "", N, "", -1,
     L"Тип документа продажи", L"Cтрогое перечисление – «Накладная» или «Заказ» (PurchaseInvoice, Order)"},
    {2, L"PriceWholesale", L"Цена закупки", D, true, {1416, 1348}, {1417, 1349}, "", N, "", -1, nullptr, nullptr},
    {2, L"PriceRetail", L"Цена продажи", D, false, {1419, 1351}, {1420, 1352}, "", N, "", -1,
     L"Установленная розничная цена", L"Не обязательное поле"},
    {1, L"SalesDocType", L"Тип документа", S, true, {1422, 1354}, {1423, 1355}, "", N, "", -1,
     L"Тип документа продажи", L"Строгое перечисление – «Накладная» или «Чек» (SalesInvoice, SalesCheck)"},
    {1, L"PriceRetail", L"Цена продажи", D, true, {1428, 1357}, {1429, 1358}, "", N, "", -1, nullptr, nullptr},
    {1, L"PurchaseInvoiceNum", L"Номер документа прихода", S, false, {1431, 1360}, {1432, 1361}, "", N, "", -1,
     L"Номер документа прихода", L"С которого сделан расход"},
    {1, L"PurchaseInvoiceDate", L"Дата документа прихода", T, false, {1434, 1371}, {1435, 1372}, "", N, "", -1,
     L"Дата документа прихода", L"С которого сделан расход"},
    {1, L"PriceWholesale", L"Цена прихода", D, false, {1425, 1375}, {1426, 1376}, "", N, "", -1, nullptr, nullptr},
    {3, L"Code", L"Код товара", S, true, {1454, 1450}, {1455, 1451}, "", N, "", -1, nullptr, nullptr},
    {3, L"Name", L"Наименование товара", S, true, {1474, 1470}, {1475, 1471}, "", N, "", -1, nullptr, nullptr},
    {3, L"Producer", L"Производитель", S, true, {1482, 1478}, {1483, 1479}, "", N, "", -1, nullptr, nullptr},
    {3, L"Country", L"Страна", S, false, {1490, 1486}, {1491, 1487}, "", N, "", -1, nullptr, nullptr},
    {3, L"Barcode1", L"Штрих-код 1", S, false, {1498, 1494}, {1499, 1495}, "Barcodes", V, "", -1, nullptr, nullptr},
    {3, L"Barcode2", L"Штрих-код 2", S, false, {1499, 1495}, {1739, 1740}, "Barcodes", V, "", -1, nullptr, nullptr},
    {3, L"Barcode3", L"Штрих-код 3", S, false, {1500, 1496}, {1501, 1497}, "Barcodes", V, "", -1, nullptr, nullptr},
    {3, L"GuidEs", L"Код товара УС (GUID)", S, false, {1455, 1451}, {1456, 1452}, "", N, "", -1, nullptr, nullptr},
    {3, L"SupplierCode1", L"Код поставщика 1", S, false, {1456, 1452}, {1457, 1453}, "SupplierGoodsCodes", O,
     "SupplierCode", 0, nullptr, nullptr},
    {3, L"SupplierCode2", L"Код поставщика 2", S, false, {1460, 1459}, {1461, 1460}, "SupplierGoodsCodes", O,
     "SupplierCode", 1, nullptr, nullptr},
    {3, L"SupplierGoodsCode1", L"Код товара поставщика 1", S, false, {1457, 1453}, {1458, 1454},
     "SupplierGoodsCodes", O, "GoodsCode", 0, nullptr, nullptr},
    {3, L"SupplierGoodsCode2", L"Код товара поставщика 2", S, false, {1463, 1461}, {1464, 1462},
     "SupplierGoodsCodes", O, "GoodsCode", 1, nullptr, nullptr},
    {4, L"Name", L"Наименование", S, true, {1513, 1509}, {1516, 1511}, "", N, "", -1, nullptr, nullptr},
    {4, L"Code", L"Код", S, true, {1524, 1519}, {1527, 1521}, "", N, "", -1, nullptr, nullptr},
    {4, L"Address", L"Адрес", S, false, {1534, 1529}, {1537, 1532}, "", N, "", -1, nullptr, nullptr},
    {4, L"Phone", L"Телефон", S, false, {1545, 1539}, {1549, 1543}, "", N, "", -1, nullptr, nullptr},
    {5, L"StockBalanceDate", L"Дата ", T, true, {1572, 1567}, {1574, 1569}, "", N, "", -1, nullptr, nullptr},
    {5, L"DepartmentCode", L"Код подразд-ния", S, true, {1562, 1557}, {1564, 1559}, "", N, "", -1, nullptr, nullptr},
    {5, L"GoodsCode", L"Код товара", S, true, {1582, 1577}, {1584, 1579}, "", N, "", -1, nullptr, nullptr},
    {5, L"Quantity", L"Количество", I, true, {1591, 1587}, {1592, 1588}, "", N, "", -1, nullptr, nullptr},
    {5, L"PriceWholesale", L"Цена закупки", D, false, {1606, 1602}, {1608, 1604}, "", N, "", -1, nullptr, nullptr},
    {5, L"PriceRetail", L"Цена продажи", D, false, {1614, 1610}, {1616, 1612}, "", N, "", -1, nullptr, nullptr},
    {6, L"DepartmentName", L"Наименование подразделения", S, true, {1622, 1618}, {1623, 1620}, "", N, "", -1,
     nullptr, nullptr},
    {6, L"DepartmentCode", L"Код подразделения", S, true, {1628, 1625}, {1629, 1626}, "", N, "", -1, nullptr, nullptr},
    {6, L"DepartmentAddress", L"Адрес подразделения", S, true, {1634, 1631}, {1635, 1632}, "", N, "", -1, nullptr,
     nullptr},
    {6, L"InventoryControl", L"Cистема товарного учета", S, false, {1640, 1637}, {1641, 1638}, "", N, "", -1,
     L"Система товарного учета",
     L"Признак типа установки – «система товарного учета» (из такой системы в виде движений приходят только чеки и "
     L"приходные/расходные накладные)"},
    {6, L"Marvello", L"Cистема сравнения цен", S, false, {1646, 1643}, {1647, 1644}, "", N, "", -1,
     L"Система сравнения цен",
     L"Признак типа установки – «система сравнения цен» (из такой системы в виде движений приходят только заказы)"},
    {6, L"CompanyName", L"Наименование контрагента", S, false, {1652, 1649}, {1653, 1650}, "", N, "", -1, nullptr,
     nullptr},
    {6, L"AddressJur", L"Юр адрес контрагента", S, false, {1658, 1655}, {1659, 1656}, "", N, "", -1, nullptr, nullptr},
    {6, L"Tin", L"ИНН", S, false, {1664, 1661}, {1665, 1662}, "", N, "", -1, nullptr, nullptr},
    {6, L"Trrc", L"КПП", S, false, {1670, 1667}, {1671, 1668}, "", N, "", -1, nullptr, nullptr},
    {6, L"Phone", L"Телефон", S, false, {1676, 1673}, {1677, 1674}, "", N, "", -1, nullptr, nullptr},
    {6, L"ManagerName", L"Руководитель", S, false, {1682, 1679}, {1683, 1680}, "", N, "", -1, nullptr, nullptr},
};
// The label and box ids of the ODBC dialog, in catalogue order.
const int kOdbcIds[][2] = {
    {1397, 1308}, {1400, 1329}, {1403, 1332}, {1406, 1335}, {1409, 1338}, {1412, 1341}, {1415, 1347}, {1418, 1350},
    {1421, 1353}, {1424, 1356}, {1430, 1359}, {1433, 1362}, {1436, 1373}, {1427, 1377}, {1456, 1452}, {1476, 1472},
    {1484, 1480}, {1492, 1488}, {1500, 1496}, {1741, 1742}, {1501, 1497}, {1743, 1744}, {1457, 1453}, {1461, 1745},
    {1458, 1454}, {1746, 1462}, {1517, 1512}, {1528, 1522}, {1538, 1533}, {1550, 1544}, {1575, 1570}, {1565, 1560},
    {1585, 1580}, {1593, 1589}, {1609, 1605}, {1617, 1613}, {1624, 1621}, {1630, 1627}, {1636, 1633}, {1642, 1639},
    {1648, 1645}, {1654, 1651}, {1660, 1657}, {1666, 1663}, {1672, 1669}, {1678, 1675}, {1684, 1681},
};
// clang-format on
static_assert(std::size(kOdbcIds) == std::size(kCatalogue));

}  // namespace

// The narrow form is what ApplyTargetField stores in a binding and what MarkRequiredBindings
// compares with, so both must go through here.
std::string CParserTargetField::GetNameA() const
{
    return WideToAnsi(Name);
}

// Returns the rows of all sections, whatever the kind; dataKind only names the row without a name.
// Pass the result through SelectTargetFields to get the fields of one kind.
std::vector<CParserTargetField> MakeTargetFields(int dataKind, eTargetFieldDialog dialog)
{
    std::vector<CParserTargetField> fields;
    fields.reserve(std::size(kCatalogue));
    // One index walks both kCatalogue and kOdbcIds. The static_assert compares only their lengths,
    // so a row inserted or moved in one needs the same change at the same position in the other.
    for (size_t i = 0; i < std::size(kCatalogue); ++i) {
        const Entry& e = kCatalogue[i];
        CParserTargetField f;
        // For row 0 the DBase dialog gets ids 1396 and 1307, Odbc 1397 and 1308, and any other
        // 1395 and 1306.
        const int* ids = dialog == eTargetFieldDialog::DBase  ? e.ids1733
                         : dialog == eTargetFieldDialog::Odbc ? kOdbcIds[i]
                                                              : e.ids271;
        f.LabelId = ids[0];
        f.ComboId = ids[1];
        f.Section = e.section;
        f.Required = e.required;
        // The nameless row is the document date of section 0: SalesDocDate for kind 0,
        // PurchaseDocDate for kind 1. For other kinds its name is empty, which does no harm after
        // selection because they do not show section 0.
        if (e.name)
            f.Name = e.name;
        else
            f.Name = dataKind == 0 ? L"SalesDocDate" : dataKind == 1 ? L"PurchaseDocDate" : L"";
        f.Label = e.label;
        f.DataType = e.type;
        f.GroupName = e.groupName;
        f.GroupType = e.groupType;
        f.NameInGroup = e.nameInGroup;
        f.IndexInGroup = e.indexInGroup;
        if (e.hintTitle)
            f.Hint = std::wstring(e.hintTitle) + L"\n" + e.hintBody;
        fields.push_back(std::move(f));
    }
    return fields;
}

// Kinds 0 and 1 share section 0 and add one of their own; kinds 2 to 5 have a single section,
// numbered one above the kind, so kind 4 shows section 5. An unknown kind shows nothing.
bool SectionShownForKind(int section, int dataKind)
{
    switch (dataKind) {
    case 0: return section == 0 || section == 1;
    case 1: return section == 0 || section == 2;
    case 2: return section == 3;
    case 3: return section == 4;
    case 4: return section == 5;
    case 5: return section == 6;
    default: return false;
    }
}

std::string SectionCaption(int section)
{
    // Ordered by section number; a new section needs its caption at that index and a higher bound
    // in the check below.
    static const char* const captions[] = {"Common", "Sale", "Purshase", "itCatalogOfGoods", "ifCatalogOfSuppliers",
                                           "ifStocks", "etcDepartmentList"};
    return section >= 0 && section < 7 ? captions[section] : std::string();
}

// Copies the matching fields in catalogue order. Kind 0 gives ten: the five of section 0, then the
// five of section 1. An unknown kind gives an empty list.
std::vector<CParserTargetField> SelectTargetFields(const std::vector<CParserTargetField>& all, int dataKind)
{
    std::vector<CParserTargetField> shown;
    for (const auto& f : all)
        if (SectionShownForKind(f.Section, dataKind))
            shown.push_back(f);
    return shown;
}

// Overwrites only the members that come from the catalogue; the rest of the column stays as the
// caller set it. Key and TargetName receive the same name.
void ApplyTargetField(const CParserTargetField& field, IParserBinderOneColumn& column)
{
    std::string name = field.GetNameA();
    column.Key = name;
    column.TargetName = name;
    column.DataType = field.DataType;
    column.GroupName = field.GroupName;
    column.GroupType = field.GroupType;
    column.NameInGroup = field.NameInGroup;
    column.IndexInGroup = field.IndexInGroup;
    column.Required = field.Required;
}

void MarkRequiredBindings(IParserBinder& binder, int dataKind)
{
    // The selection by kind matters because names repeat across sections with different marks:
    // PriceRetail is required in section 1 but optional in section 2. Searching the whole
    // catalogue would make it required for kind 1 too.
    const std::vector<CParserTargetField> fields = SelectTargetFields(MakeTargetFields(dataKind), dataKind);
    for (IParserBinderOneColumn* column : binder.Columns) {
        // Cleared first, so a mark left from another kind or from stored data does not survive. A
        // column with no target name, or one unknown to this kind, ends up optional.
        column->Required = false;
        for (const CParserTargetField& field : fields)
            if (field.Required && !column->TargetName.empty() && EqualLatinNoCase(column->TargetName, field.GetNameA())) {
                column->Required = true;
                break;
            }
    }
}

// Accepts a code in decimal or hexadecimal: "9" stays the character 9, while "09" and "0x09" both
// become a backslash and t. Text that is not recognised comes back unchanged, and a result passed
// in again is returned as it is.
std::wstring NormalizeDelimiter(const std::wstring& text)
{
    // A single character is the delimiter itself, even a digit, and a leading backslash means the
    // text is already an escape.
    if (text.size() < 2 || text[0] == L'\\')
        return text;
    long code = 0;
    size_t x = text.find(L'x');
    if (x == std::wstring::npos)
        x = text.find(L'X');
    // Only an x in second place marks hexadecimal; wcstol with base 16 skips the 0x prefix itself.
    // An x elsewhere falls to the digit check and returns the text unchanged.
    if (x == 1) {
        code = std::wcstol(text.c_str(), nullptr, 16);
    } else {
        // One character that is no digit makes the whole text literal, so a delimiter such as "||"
        // passes through untouched.
        for (wchar_t c : text)
            if (!std::iswdigit(c))
                return text;
        code = std::wcstol(text.c_str(), nullptr, 10);
    }
    // Each result is two characters, a backslash and a symbol, not the control character itself. A
    // code not listed keeps its typed form, so "44" stays "44"; a number too large for long is
    // clamped by wcstol and ends there too.
    switch (code) {
    case 0: return L"\\0";
    case 7: return L"\\a";
    case 8: return L"\\b";
    case 9: return L"\\t";
    case 10: return L"\\n";
    case 11: return L"\\v";
    case 12: return L"\\f";
    case 13: return L"\\r";
    case 34: return L"\\\"";
    case 39: return L"\\'";
    case 63: return L"\\?";
    case 92: return L"\\\\";
    default: return text;
    }
}
