/*
 * Sends edits of companies, contracts and bank accounts to the exchange server and reports loader
 * problems the same way. A request member first checks for a session, then has a body writer turn
 * its arguments into JSON (a deletion needs none) and passes path, HTTP method and body to
 * SendEdit, which reduces the answer to true or false. Beside that path, the state of a contract
 * is read from the local database, and two sets of company ids, both guarded by
 * m_BankAccountsLock, keep the unread marks.
 */
#include "rest/KVWebServiceEdits.h"

#include <easylogging++.h>
#include <rapidjson/document.h>

#include <strings.h>

#include "KVConnection.h"
#include "KVResourceDataWorker.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "rest/KVSchemes.h"
#include "rest/KVWebService.h"
#include "shared/JsonXmlHelpers.h"
#include "shared/TextConv.h"

namespace {

// The index is the numeric tax system, so the order must stay that of eTaxSystem; both conversions
// below rely on it.
const char* const kTaxSystemNames[] = {"Unknown", "Common", "Simple", "Imputed", "Patent"};

std::string ToBody(const rapidjson::Value& object)
{
    // Every body goes through this one call, so all of them are written with the same JSON
    // setting.
    return JsonToString(object, true);
}

}  // namespace

std::string TaxSystemName(const int32_t* value)
{
    // The bound comes from the table itself, so a name added there is accepted at once: today 4
    // gives "Patent" and 5 gives an empty string.
    if (!value || *value < 0 || *value >= static_cast<int32_t>(std::size(kTaxSystemNames)))
        return {};
    return kTaxSystemNames[*value];
}

// "simple" gives 2. Both "Unknown" and a text that matches no name give 0, so the caller cannot
// tell these two apart.
int32_t ParseTaxSystemName(const std::string& text)
{
    for (int32_t i = 0; i < static_cast<int32_t>(std::size(kTaxSystemNames)); ++i)
        if (strcasecmp(text.c_str(), kTaxSystemNames[i]) == 0)
            return i;
    return 0;
}

void ClearCompanyModel(Osprin::models::Company& model)
{
    // Assigning a fresh object frees whatever the members own, and a member added to the class
    // later is cleared as well.
    model = Osprin::models::Company();
}

std::string MakeCompanyJson(const Osprin::models::Company& model)
{
    rapidjson::Document body(rapidjson::kObjectType);
    // The values live in the document's own memory, so each helper must get this allocator and no
    // other.
    auto& a = body.GetAllocator();
    AddJsonInt(body, a, model.IdCompany.get(), "IdCompany");
    AddJsonString(body, a, model.IndividualSurname.get(), "IndividualSurname");
    AddJsonString(body, a, model.IndividualName.get(), "IndividualName");
    AddJsonString(body, a, model.IndividualPatronymic.get(), "IndividualPatronymic");
    AddJsonString(body, a, model.AddressJur.get(), "AddressJur");
    AddJsonString(body, a, model.AddressReal.get(), "AddressReal");
    AddJsonString(body, a, model.Psrn.get(), "Psrn");
    // The name needs a variable of its own because the helper takes an address. That address is
    // never null, unlike those of the optional members around it. A TaxSystem of 2 is written as
    // "Simple".
    const std::string tax = TaxSystemName(model.TaxSystem.get());
    AddJsonString(body, a, &tax, "TaxSystem");
    AddJsonString(body, a, model.Phone.get(), "Phone");
    AddJsonString(body, a, model.Fax.get(), "Fax");
    AddJsonString(body, a, model.Email.get(), "Email");
    AddJsonString(body, a, model.ManagerName.get(), "ManagerName");
    AddJsonString(body, a, model.Comment.get(), "Comment");
    AddJsonInt64(body, a, model.RowVer.get(), "RowVer");
    return ToBody(body);
}

// Serves both ProdContractSignPost and ProdContractSignPut, which differ only in the HTTP method.
std::string MakeContractSignJson(const std::string& guidProdContract, int64_t prodContractRowVer, int32_t idCompany,
                                 bool isSigned)
{
    rapidjson::Document body(rapidjson::kObjectType);
    auto& a = body.GetAllocator();
    AddJsonString(body, a, &guidProdContract, "GuidProdContract");
    AddJsonInt64(body, a, &prodContractRowVer, "ProdContractRowVer");
    AddJsonInt(body, a, &idCompany, "IdCompany");
    AddJsonBool(body, a, &isSigned, "IsSigned");
    return ToBody(body);
}

std::string MakeBankDetailsPostJson(int32_t idCompany, const std::string& operatingAccount, const std::string& bic,
                                    bool isCurrent)
{
    rapidjson::Document body(rapidjson::kObjectType);
    auto& a = body.GetAllocator();
    AddJsonInt(body, a, &idCompany, "IdCompany");
    AddJsonString(body, a, &operatingAccount, "OperatingAccount");
    AddJsonString(body, a, &bic, "Bic");
    AddJsonBool(body, a, &isCurrent, "IsCurrent");
    return ToBody(body);
}

// The id and the row version are required and come by value; the rest come as pointers, so a
// caller can pass null for a value it does not supply.
std::string MakeBankDetailsPutJson(int32_t idBankDetails, int64_t rowVer, const int32_t* idCompany,
                                   const std::string* operatingAccount, const std::string* bic, const bool* isCurrent)
{
    rapidjson::Document body(rapidjson::kObjectType);
    auto& a = body.GetAllocator();
    AddJsonInt(body, a, idCompany, "IdCompany");
    AddJsonInt64(body, a, &rowVer, "RowVer");
    AddJsonInt(body, a, &idBankDetails, "IdBankDetails");
    AddJsonString(body, a, operatingAccount, "OperatingAccount");
    AddJsonString(body, a, bic, "Bic");
    AddJsonBool(body, a, isCurrent, "IsCurrent");
    return ToBody(body);
}

std::string MakeClientErrorJson(const std::string& message, const std::string& details,
                                Osprin::models::eImportDataType dataType)
{
    rapidjson::Document body(rapidjson::kObjectType);
    auto& a = body.GetAllocator();
    AddJsonString(body, a, &message, "Message");
    AddJsonString(body, a, &details, "Details");
    const std::string kind = ImportDataTypeText(dataType);
    AddJsonString(body, a, &kind, "DataType");
    return ToBody(body);
}

bool GetCompanyContractFromDB(int32_t idCompany, std::string& guidProdContract, int64_t& prodContractRowVer,
                              bool& isSigned)
{
    // The outputs are reset before the first return, so a caller never sees values left from an
    // earlier company.
    guidProdContract.clear();
    prodContractRowVer = 0;
    isSigned = false;
    if (!g_pDataBase || !g_pResourceData)
        return false;
    std::string sql;
    // A script that cannot be read gives the same result as a company without a contract: true
    // with the outputs cleared.
    if (!g_pResourceData->GetText(sql, "/Sql/Selects/GetCompanyDetails.sql"))
        return true;
    // SQLite expects its statement text in UTF-8.
    SQLite::Statement query(*g_pDataBase, AnsiToUtf8(sql));
    query.bind(":IdCompany", static_cast<int64_t>(idCompany));
    // Only the first row is read; with no row the cleared values stand. A NULL GUID arrives as an
    // empty text and NULL numbers as 0.
    if (query.executeStep()) {
        guidProdContract = query.getColumn("GuidProdContract").getText();
        prodContractRowVer = query.getColumn("ProdContractRowVer").getInt64();
        isSigned = query.getColumn("IsSigned").getInt() != 0;
    }
    return true;
}

// --- the requests ----------------------------------------------------------

bool CKVWebService::SendEdit(const std::string& path, int method, const std::string& body, bool needsBody)
{
    // A caller that sets needsBody has its edit refused here, before anything is sent, when the
    // body is empty. CompanyPost relies on this for a null company.
    if (needsBody && body.empty())
        return false;
    // A deletion carries its arguments in the path, so it sets no post fields.
    if (method != CurlWrapper::kDelete)
        m_cURL.SetPostFields(body);
    // Edits go to the exchange server whatever the base selector says.
    const std::string answer = FetchChange(m_ExchangeServerUrl + path, method);
    // A transfer without an error is not enough: an empty answer, or one that IsTrueAnswer does
    // not accept, also counts as a failed edit.
    return !m_Failed && !answer.empty() && IsTrueAnswer(answer);
}

bool CKVWebService::CompanyPost(const Osprin::models::Company* company)
{
    // No log-in is attempted here, so false can also mean that there is no session and nothing was
    // sent. The other requests below start with the same check.
    if (!IsLoggedIn())
        return false;
    CLOG(TRACE, "default") << "Start";
    return SendEdit("Company", CurlWrapper::kPost, company ? MakeCompanyJson(*company) : std::string(), true);
}

bool CKVWebService::ProdContractSignPost(const std::string& guidProdContract, int64_t prodContractRowVer,
                                         int32_t idCompany, bool isSigned)
{
    if (!IsLoggedIn())
        return false;
    CLOG(TRACE, "default") << "Start";
    return SendEdit("ProdContract", CurlWrapper::kPost,
                    MakeContractSignJson(guidProdContract, prodContractRowVer, idCompany, isSigned), false);
}

bool CKVWebService::ProdContractSignPut(const std::string& guidProdContract, int64_t prodContractRowVer,
                                        int32_t idCompany, bool isSigned)
{
    if (!IsLoggedIn())
        return false;
    CLOG(TRACE, "default") << "Start";
    return SendEdit("ProdContract", CurlWrapper::kPut,
                    MakeContractSignJson(guidProdContract, prodContractRowVer, idCompany, isSigned), false);
}

bool CKVWebService::BankDetailsPost(int32_t idCompany, const std::string& operatingAccount, const std::string& bic,
                                    bool isCurrent)
{
    if (!IsLoggedIn())
        return false;
    CLOG(TRACE, "default") << "Start";
    return SendEdit("BankDetails", CurlWrapper::kPost, MakeBankDetailsPostJson(idCompany, operatingAccount, bic, isCurrent),
                    false);
}

bool CKVWebService::BankDetailsPut(int32_t idBankDetails, int64_t rowVer, const int32_t* idCompany,
                                   const std::string* operatingAccount, const std::string* bic, const bool* isCurrent)
{
    if (!IsLoggedIn())
        return false;
    CLOG(TRACE, "default") << "Start";
    // Only the HTTP method and the body tell this request from BankDetailsPost; the path is the
    // same.
    return SendEdit("BankDetails", CurlWrapper::kPut,
                    MakeBankDetailsPutJson(idBankDetails, rowVer, idCompany, operatingAccount, bic, isCurrent), true);
}

bool CKVWebService::BankDetailsDelete(int32_t idBankDetails, int64_t rowVer)
{
    if (!IsLoggedIn())
        return false;
    CLOG(TRACE, "default") << "Start";
    // Id 12 with row version 345 gives "BankDetails?idBankDetails=12&RowVer=345". Both values are
    // plain numbers, so the query needs no escaping.
    return SendEdit("BankDetails?idBankDetails=" + std::to_string(idBankDetails) + "&RowVer=" + std::to_string(rowVer),
                    CurlWrapper::kDelete, std::string(), false);
}

// Marking the same company twice has the same effect as once: readers only ask whether the id is
// there.
void CKVWebService::SetBankAccountsUnread(int32_t idCompany)
{
    std::lock_guard<std::mutex> lock(m_BankAccountsLock);
    m_BankAccountsUnread.insert(idCompany);
}

// The lock is released on return, so the answer describes the moment of the call; another thread
// may change the mark right after.
bool CKVWebService::BankAccountsUnread(int32_t idCompany) const
{
    std::lock_guard<std::mutex> lock(m_BankAccountsLock);
    return m_BankAccountsUnread.count(idCompany) != 0;
}

void CKVWebService::ClearBankAccountsUnread()
{
    std::lock_guard<std::mutex> lock(m_BankAccountsLock);
    m_BankAccountsUnread.clear();
}

// Company marks are a set apart from the bank account marks, though one mutex guards both: setting
// or clearing one kind leaves the other alone.
void CKVWebService::SetCompanyUnread(int32_t idCompany)
{
    std::lock_guard<std::mutex> lock(m_BankAccountsLock);
    m_CompaniesUnread.insert(idCompany);
}

bool CKVWebService::CompanyUnread(int32_t idCompany) const
{
    std::lock_guard<std::mutex> lock(m_BankAccountsLock);
    return m_CompaniesUnread.count(idCompany) != 0;
}

void CKVWebService::ClearCompaniesUnread()
{
    std::lock_guard<std::mutex> lock(m_BankAccountsLock);
    m_CompaniesUnread.clear();
}

// The import reports sources that did not open, data gaps a loader cannot serve and rejected data
// queries through this. It ignores the result, so a report without a session is dropped quietly.
bool CKVWebService::ImportClientErrorPost(const std::string& message, const std::string& details,
                                          Osprin::models::eImportDataType dataType)
{
    if (!IsLoggedIn())
        return false;
    CLOG(TRACE, "default") << "Start";
    return SendEdit("ClientError", CurlWrapper::kPost, MakeClientErrorJson(message, details, dataType), true);
}
