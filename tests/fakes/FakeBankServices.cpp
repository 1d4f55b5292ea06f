/*
 * Runs two POST routes on one TLS server and looks each answer up by key: the bik parameter for
 * the directory, the SOAPAction header for the SOAP service. A handler first goes through Arrived,
 * which counts the request and may hold it, and only then reads the maps the setters fill. Server
 * threads and the test share the maps, the count and the hang flag, so these are touched only
 * under m_mutex. The static builders use no state and return bodies that fit SetSoapAnswer.
 */
#include "fakes/FakeBankServices.h"

namespace kv::fakes {

namespace {

const char kErrorPage[] = "<html><head><title>Error</title></head><body><h1>Service unavailable</h1></body></html>";

// The method name becomes part of the element names, so "EnumBIC" yields EnumBICResponse around
// EnumBICResult. The diffgr and msdata prefixes used by the rows in dataSet are declared here.
// Both arguments go in unescaped, so they must already be valid XML.
std::string Envelope(const std::string& method, const std::string& dataSet)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
           "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\""
           " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
           "<soap:Body><" + method + "Response xmlns=\"http://web.cbr.ru/\"><" + method + "Result>"
           "<xs:schema id=\"" + method + "\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
           "<xs:element name=\"" + method + "\" /></xs:schema>"
           "<diffgr:diffgram xmlns:msdata=\"urn:schemas-microsoft-com:xml-msdata\""
           " xmlns:diffgr=\"urn:schemas-microsoft-com:xml-diffgram-v1\">" + dataSet +
           "</diffgr:diffgram></" + method + "Result></" + method + "Response></soap:Body></soap:Envelope>";
}

}  // namespace

FakeBankServices::FakeBankServices(const std::filesystem::path& folder) : m_tls(folder)
{
    // Connections as the library keeps them by default (five requests).
    m_server = &m_tls.Serve(5, [this](httplib::Server& server) {
        server.Post("/api.html", [this](const httplib::Request& req, httplib::Response& res) {
            if (Arrived(res))
                return;
            // Taken only after Arrived has released the same mutex, which is not recursive; held
            // until the body is in the response, so a setter cannot change it midway.
            std::lock_guard<std::mutex> lock(m_mutex);
            // A type other than "xml" skips the lookup and ends in the same 404 as an unknown bik.
            const auto it = req.get_param_value("type") == "xml" ? m_directory.find(req.get_param_value("bik"))
                                                                 : m_directory.end();
            if (it == m_directory.end()) {
                res.status = 404;
                res.set_content(kErrorPage, "text/html");
                return;
            }
            res.set_content(it->second, "text/xml");
        });
        server.Post("/CreditInfoWebServ/CreditOrgInfo.asmx", [this](const httplib::Request& req, httplib::Response& res) {
            if (Arrived(res))
                return;
            std::lock_guard<std::mutex> lock(m_mutex);
            // The header is compared as sent, so quotes around the action are part of the key.
            const auto it = m_soap.find(req.get_header_value("SOAPAction"));
            if (it == m_soap.end()) {
                res.status = 500;
                res.set_content(kErrorPage, "text/html");
                return;
            }
            res.set_content(it->second, "text/xml; charset=utf-8");
        });
    });
}

FakeBankServices::~FakeBankServices()
{
    // The handlers use the mutex and the maps, which are declared after m_tls and so destroyed
    // before it; the server has to stop while they still exist.
    m_tls.Stop();
}

bool FakeBankServices::Arrived(httplib::Response& res)
{
    bool hang = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_arrived;
        hang = m_hang;
    }
    // Called with the mutex released: a held request would otherwise block the other handlers, the
    // setters and ArrivedCount.
    return hang && m_tls.HoldAnswer(true, {}, res);
}

void FakeBankServices::HangEveryRequest()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hang = true;
}

size_t FakeBankServices::ArrivedCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_arrived;
}

void FakeBankServices::SetDirectoryAnswer(const std::string& bik, const std::string& body)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_directory[bik] = body;
}

void FakeBankServices::SetSoapAnswer(const std::string& soapAction, const std::string& body)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_soap[soapAction] = body;
}

std::string FakeBankServices::EnumBicAnswer(const std::vector<BicRow>& rows)
{
    std::string set = "<EnumBIC xmlns=\"\">";
    int order = 0;
    for (const BicRow& row : rows) {
        // The id counts from 1 and rowOrder from 0: the second row gets BIC2 with rowOrder 1. The
        // row's bic fills both BIC and RB.
        set += "<BIC diffgr:id=\"BIC" + std::to_string(order + 1) + "\" msdata:rowOrder=\"" +
               std::to_string(order) + "\"><BIC>" + row.bic + "</BIC><RC>2019-07-01T00:00:00+03:00</RC><NM>" +
               row.name + "</NM><RB>" + row.bic + "</RB><RN>1481</RN><intCode>" + row.intCode +
               "</intCode></BIC>";
        ++order;
    }
    return Envelope("EnumBIC", set + "</EnumBIC>");
}

std::string FakeBankServices::CreditInfoAnswer(const std::string& orgName, const std::string& ustavAdr,
                                               const std::vector<std::string>& licenceTypes)
{
    std::string set = "<CreditOrgInfo xmlns=\"\"><CO diffgr:id=\"CO1\" msdata:rowOrder=\"0\">"
                      "<RegNumber>1481</RegNumber><BIC>044525225</BIC><OrgName>" + orgName +
                      "</OrgName><OrgFullName>" + orgName + "</OrgFullName><phones>(495) 500-55-50</phones>"
                      "<DateKGRRegistration>1991-06-20T00:00:00+04:00</DateKGRRegistration>"
                      "<MainRegNumber>1027700132195</MainRegNumber><MainDateReg>2002-08-16T00:00:00+04:00</MainDateReg>"
                      "<UstavAdr>" + ustavAdr + "</UstavAdr><FactAdr>" + ustavAdr + "</FactAdr>"
                      "<Director>Иванов И. И.</Director><UstMoney>67760844</UstMoney>"
                      "<OrgStatus>норм.</OrgStatus><RegCode>45</RegCode><SSV_Date>2004-12-16T00:00:00+03:00</SSV_Date></CO>";
    int order = 0;
    for (const std::string& type : licenceTypes) {
        // LCode is only the position in the list, so two types get the codes 1 and 2; an empty
        // list leaves the CO record alone in the set.
        set += "<LIC diffgr:id=\"LIC" + std::to_string(order + 1) + "\" msdata:rowOrder=\"" + std::to_string(order) +
               "\"><LCode>" + std::to_string(order + 1) + "</LCode><LT>" + type +
               "</LT><LDate>2015-08-11T00:00:00+03:00</LDate></LIC>";
        ++order;
    }
    return Envelope("CreditInfoByIntCode", set + "</CreditOrgInfo>");
}

}  // namespace kv::fakes
