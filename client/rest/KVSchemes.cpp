/*
 * Maps a fixed scheme number to the path of its JSON file and holds small text conversions for the
 * portal client. The named accessors go through SchemeEntryName, which checks the number and joins
 * the folder with an entry of one table, so the table's order is the contract: moving an entry
 * redirects an accessor. The conversions do not use that table, and nothing here keeps state
 * between calls.
 */
#include "rest/KVSchemes.h"

#include "shared/TextConv.h"

namespace {

// Found by position, so a new scheme goes at the end, with a raised kSchemeCount and its own
// accessor. One name too many does not compile; one too few leaves a null pointer that passes the
// range check.
const char* const kSchemeFiles[kSchemeCount] = {
    "guidProdActScheme.json",      "ProdActXmlScheme.json",      "ProdActPdfScheme.json",
    "ProdInvoiceXmlScheme.json",   "ProdInvoicePdfScheme.json",  "guidProdContractScheme.json",
    "ProdContractRtfScheme.json",  "ProdContractPdfScheme.json", "BankBicScheme.json",
    "CompanyListScheme.json",      "BankDetailsScheme.json",     "guidProdActionScheme.json",
    "ProdActionListScheme.json",   "BonusTotalScheme.json",      "DepartmentListScheme.json",
    "DepartmentMapScheme.json",    "BonusDetailScheme.json",     "ProdActListScheme.json",
    "ProdContractListScheme.json", "DataGapScheme.json",         "DataQueryScheme.json",
};

}  // namespace

std::string SchemeEntryName(uint32_t index)
{
    if (index >= kSchemeCount)
        return {};
    // Index 8, for instance, gives /Json/Schemes/BankBicScheme.json.
    return std::string("/Json/Schemes/") + kSchemeFiles[index];
}

std::string GuidProdActScheme() { return SchemeEntryName(0); }
std::string ProdActXmlScheme() { return SchemeEntryName(1); }
std::string ProdActPdfScheme() { return SchemeEntryName(2); }
std::string ProdInvoiceXmlScheme() { return SchemeEntryName(3); }
std::string ProdInvoicePdfScheme() { return SchemeEntryName(4); }
std::string GuidProdContractScheme() { return SchemeEntryName(5); }
std::string ProdContractRtfScheme() { return SchemeEntryName(6); }
std::string ProdContractPdfScheme() { return SchemeEntryName(7); }
std::string BankBicScheme() { return SchemeEntryName(8); }
std::string CompanyListScheme() { return SchemeEntryName(9); }
std::string BankDetailsScheme() { return SchemeEntryName(10); }
std::string GuidProdActionScheme() { return SchemeEntryName(11); }
std::string ProdActionListScheme() { return SchemeEntryName(12); }
std::string BonusTotalScheme() { return SchemeEntryName(13); }
std::string DepartmentListScheme() { return SchemeEntryName(14); }
std::string DepartmentMapScheme() { return SchemeEntryName(15); }
std::string BonusDetailScheme() { return SchemeEntryName(16); }
std::string ProdActListScheme() { return SchemeEntryName(17); }
std::string ProdContractListScheme() { return SchemeEntryName(18); }
std::string DataGapScheme() { return SchemeEntryName(19); }
std::string DataQueryScheme() { return SchemeEntryName(20); }

std::string ImportDataTypeText(Osprin::models::eImportDataType kind)
{
    static const char* const kTexts[] = {"Unknown",       "Department", "Goods",        "GoodsMoveTotal",
                                         "GoodsPurchase", "GoodsSale",  "StockBalance", "Supplier"};
    // Compared as a signed number, so a negative value is caught too; 3 gives GoodsMoveTotal and 8
    // gives an empty text.
    const auto n = static_cast<int32_t>(kind);
    if (n < 0 || n >= static_cast<int32_t>(std::size(kTexts)))
        return {};
    return kTexts[n];
}

std::string WStringToAnsiString(const std::wstring& text)
{
    return WideToAnsi(text);
}

std::string UrlEncodeComponent(const std::string& value)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size() * 3);
    // Taken as unsigned, so that a byte from 0x80 up shifts to 8 to 15 and not to a negative
    // index: 0xD0 becomes %D0.
    for (unsigned char c : value) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}
