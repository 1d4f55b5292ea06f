// The central bank's CreditOrgInfo SOAP 1.1 service: the list of all BICs and
// one credit organisation's registration data with its licences. The
// answers are .NET data sets in diffgram form.
//
// The service is reached over https only; its host and namespace URI are
// settings. Answers are bounded (kMaxAnswerBytes, kMaxRows) before they are
// taken.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rest/CurlWrapper.h"

struct EnumBicRow {
    std::wstring RowId;
    int32_t RowOrder = 0;
    int32_t Bic = 0;
    int64_t RC = 0;
    std::wstring Name;
    std::wstring RB;
    long double RN = 0;
    long double IntCode = 0;
};

struct CreditOrgLicence {
    std::wstring RowId;
    int32_t RowOrder = 0;
    int32_t LCode = 0;
    std::wstring LType;
    int64_t LDate = 0;
};

struct CreditOrgRecord {
    std::wstring RowId;
    int32_t RowOrder = 0;
    int32_t RegNumber = 0;
    std::wstring Bic;
    std::wstring OrgName;
    std::wstring OrgFullName;
    std::wstring Phones;
    int64_t DateKGRRegistration = 0;
    std::wstring MainRegNumber;
    int64_t MainDateReg = 0;
    std::wstring UstavAdr;
    std::wstring FactAdr;
    std::wstring Director;
    double UstMoney = 0;
    std::wstring OrgStatus;
    int32_t RegCode = 0;
    int64_t SsvDate = 0;
    std::vector<CreditOrgLicence> Licences;
};

// The service's address and namespace when none are configured.
extern const char kDefaultCreditOrgInfoHost[];
extern const char kDefaultCreditOrgInfoNamespace[];
extern const char kCreditOrgInfoPath[];

// The envelope of a call without parameters.
std::string BuildSoapRequest(const std::string& method, const std::string& ns = kDefaultCreditOrgInfoNamespace);
// The envelope of CreditInfoByIntCode with its InternalCode.
std::string BuildCreditInfoRequest(int32_t internalCode, const std::string& ns = kDefaultCreditOrgInfoNamespace);

class CreditOrgInfoClient : public CurlWrapper {
public:
    static constexpr size_t kMaxAnswerBytes = 32u << 20;
    static constexpr size_t kMaxRows = 100000;

    // host: "https://host[:port]"; ns: the namespace URI, also the prefix of
    // every SOAPAction; caFile: an extra certificate authority, empty for the
    // system's.
    explicit CreditOrgInfoClient(const std::string& host = kDefaultCreditOrgInfoHost,
                                 const std::string& ns = kDefaultCreditOrgInfoNamespace,
                                 const std::string& caFile = std::string());

    // The user agent and the four header lines of a call, in order.
    void PrepareSoapHeaders(const std::string& method, const std::string& request);

    // Empty on any failure (transfer, not https, not XML, no data set).
    std::vector<EnumBicRow> EnumBIC();
    std::vector<CreditOrgRecord> CreditInfoByIntCode(int32_t internalCode);

    const std::string& ServiceUrl() const { return m_ServiceUrl; }

private:
    bool Call(const std::string& method, const std::string& request, std::string& answer);

    std::string m_ServiceUrl;
    std::string m_Namespace;
    std::string m_HostHeader;
};
