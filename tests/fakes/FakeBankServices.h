// The two outside bank services played over HTTPS on 127.0.0.1: the bank
// directory ("/api.html?type=xml&bik=...") and the central bank's
// CreditOrgInfo SOAP service ("/CreditInfoWebServ/CreditOrgInfo.asmx").
// Both answer with the bodies the test sets; every request is recorded.
// Either can stall as a service that takes a request and never answers.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/HttpTestServer.h"
#include "fakes/TlsFakeHost.h"

namespace kv::fakes {

class FakeBankServices {
public:
    // Certificates are written into folder.
    explicit FakeBankServices(const std::filesystem::path& folder);
    ~FakeBankServices();
    FakeBankServices(const FakeBankServices&) = delete;
    FakeBankServices& operator=(const FakeBankServices&) = delete;

    std::string BaseUrl() const { return m_server->BaseUrl(); }
    const std::filesystem::path& CaFile() const { return m_tls.Pki().caCert; }

    // The directory's body for a "bik" query value (as sent); other values get
    // an HTML error page with status 404.
    void SetDirectoryAnswer(const std::string& bik, const std::string& body);
    // The SOAP service's body for a SOAPAction; other actions get an HTML
    // error page with status 500.
    void SetSoapAnswer(const std::string& soapAction, const std::string& body);

    std::vector<RecordedRequest> Requests() const { return m_server->Requests(); }
    // From now on every request is held back until the fake stops (then
    // answered with 503).
    void HangEveryRequest();
    // Requests received so far, counted on arrival (also those held back).
    size_t ArrivedCount() const;

    // Diffgram answers as the central bank's service gives them (UTF-8).
    struct BicRow {
        std::string bic, name, intCode;
    };
    static std::string EnumBicAnswer(const std::vector<BicRow>& rows);
    static std::string CreditInfoAnswer(const std::string& orgName, const std::string& ustavAdr,
                                        const std::vector<std::string>& licenceTypes);

private:
    // Counts the request; true when it was held back and answered.
    bool Arrived(httplib::Response& res);

    TlsFakeHost m_tls;
    HttpTestServer* m_server = nullptr;
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_directory;
    std::map<std::string, std::string> m_soap;
    bool m_hang = false;
    size_t m_arrived = 0;
};

}  // namespace kv::fakes
