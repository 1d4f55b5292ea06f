// The changes the data dialogs send to the portal: the company card, the
// signing of a contract, a company's bank accounts and the report of a
// loader problem. The local tables follow with the next refresh. Here are
// the company payload, the names of the tax systems and the writers of the
// request bodies; the requests themselves are members of CKVWebService.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "DataGapList.h"

namespace Osprin::models {

// Tax systems of a company and their names on the wire.
enum eTaxSystem : int32_t {
    TaxUnknown = 0,
    TaxCommon = 1,
    TaxSimple = 2,
    TaxImputed = 3,
    TaxPatent = 4,
};

// The company payload. A member that is null is absent and is not sent.
// Texts are in the ANSI code page.
class Company {
public:
    std::unique_ptr<int32_t> IdCompany;
    std::unique_ptr<std::string> IndividualSurname;
    std::unique_ptr<std::string> IndividualName;
    std::unique_ptr<std::string> IndividualPatronymic;
    std::unique_ptr<std::string> AddressJur;
    std::unique_ptr<std::string> AddressReal;
    std::unique_ptr<std::string> Psrn;
    std::unique_ptr<int32_t> TaxSystem;
    std::unique_ptr<std::string> Phone;
    std::unique_ptr<std::string> Fax;
    std::unique_ptr<std::string> Email;
    std::unique_ptr<std::string> ManagerName;
    std::unique_ptr<std::string> Comment;
    std::unique_ptr<int64_t> RowVer;

    // Each makes the member present and copies the text into it.
    void SetIndividualSurname(const std::string& text) { Set(IndividualSurname, text); }
    void SetIndividualName(const std::string& text) { Set(IndividualName, text); }
    void SetIndividualPatronymic(const std::string& text) { Set(IndividualPatronymic, text); }
    void SetAddressJur(const std::string& text) { Set(AddressJur, text); }
    void SetAddressReal(const std::string& text) { Set(AddressReal, text); }
    void SetPsrn(const std::string& text) { Set(Psrn, text); }
    void SetPhone(const std::string& text) { Set(Phone, text); }
    void SetFax(const std::string& text) { Set(Fax, text); }
    void SetEmail(const std::string& text) { Set(Email, text); }
    void SetManagerName(const std::string& text) { Set(ManagerName, text); }
    void SetComment(const std::string& text) { Set(Comment, text); }

private:
    static void Set(std::unique_ptr<std::string>& member, const std::string& text)
    {
        if (!member)
            member = std::make_unique<std::string>();
        *member = text;
    }
};

}  // namespace Osprin::models

// "Unknown", "Common", "Simple", "Imputed", "Patent" for 0 to 4; "" for any
// other value or none.
std::string TaxSystemName(const int32_t* value);
// The value whose name equals the text, letter case ignored; 0 otherwise.
int32_t ParseTaxSystemName(const std::string& text);
// Every member absent.
void ClearCompanyModel(Osprin::models::Company& model);

// The request bodies: compact JSON in UTF-8, members in the portal's order.
// The company body always carries "TaxSystem" (the empty name when the
// model holds none).
std::string MakeCompanyJson(const Osprin::models::Company& model);
std::string MakeContractSignJson(const std::string& guidProdContract, int64_t prodContractRowVer, int32_t idCompany,
                                 bool isSigned);
std::string MakeBankDetailsPostJson(int32_t idCompany, const std::string& operatingAccount, const std::string& bic,
                                    bool isCurrent);
std::string MakeBankDetailsPutJson(int32_t idBankDetails, int64_t rowVer, const int32_t* idCompany,
                                   const std::string* operatingAccount, const std::string* bic, const bool* isCurrent);
std::string MakeClientErrorJson(const std::string& message, const std::string& details,
                                Osprin::models::eImportDataType dataType);

// A company's contract as the database holds it ("/Sql/Selects/
// GetCompanyDetails.sql" of the resource archive): GUID, row version and
// signed state; empty, 0 and false when the company has none. False only
// without a database or archive; a script that does not compile raises the
// wrapper's error.
bool GetCompanyContractFromDB(int32_t idCompany, std::string& guidProdContract, int64_t& prodContractRowVer,
                              bool& isSigned);
