// The JSON schemes of the portal's answers by their fixed index, and small
// helpers of the portal client shared with the application.
#pragma once

#include <cstdint>
#include <string>

#include "DataGapList.h"

// Number of schemes in the catalogue.
constexpr uint32_t kSchemeCount = 21;

// "/Json/Schemes/<file>" of the index; "" for an index outside the catalogue.
std::string SchemeEntryName(uint32_t index);

// One accessor per catalogue index.
std::string GuidProdActScheme();        // 0
std::string ProdActXmlScheme();         // 1
std::string ProdActPdfScheme();         // 2
std::string ProdInvoiceXmlScheme();     // 3
std::string ProdInvoicePdfScheme();     // 4
std::string GuidProdContractScheme();   // 5
std::string ProdContractRtfScheme();    // 6
std::string ProdContractPdfScheme();    // 7
std::string BankBicScheme();            // 8
std::string CompanyListScheme();        // 9
std::string BankDetailsScheme();        // 10
std::string GuidProdActionScheme();     // 11
std::string ProdActionListScheme();     // 12
std::string BonusTotalScheme();         // 13
std::string DepartmentListScheme();     // 14
std::string DepartmentMapScheme();      // 15
std::string BonusDetailScheme();        // 16
std::string ProdActListScheme();        // 17
std::string ProdContractListScheme();   // 18
std::string DataGapScheme();            // 19
std::string DataQueryScheme();          // 20

// The DataType text of a data kind ("Unknown" ... "Supplier"); "" outside 0 to 7.
std::string ImportDataTypeText(Osprin::models::eImportDataType kind);

// The text in the ANSI code page.
std::string WStringToAnsiString(const std::wstring& text);

// A value for a URL's path or query: every byte but the unreserved ones
// (letters, digits, "-", ".", "_", "~") written as "%XX" (upper-case hex).
std::string UrlEncodeComponent(const std::string& value);
