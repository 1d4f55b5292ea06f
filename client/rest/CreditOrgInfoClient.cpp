/*
 * Asks a SOAP service for credit organisation data and turns the XML answers into plain row
 * structs. Both queries take the same path: an envelope is built as text, Call posts it through
 * the inherited Fetch, pugixml parses the answer, and the children of the data set element are
 * read one by one. The constructor fixes the service address, the Host value and the namespace
 * that later calls share. A failed step ends a query with an empty vector, so callers cannot tell
 * a failure from an answer without rows.
 */
#include "rest/CreditOrgInfoClient.h"

#include <pugixml.hpp>

#include "shared/DateTime.h"
#include "shared/JsonXmlHelpers.h"
#include "shared/TextConv.h"

const char kDefaultCreditOrgInfoHost[] = "https://www.cbr.ru";
const char kDefaultCreditOrgInfoNamespace[] = "http://web.cbr.ru/";
const char kCreditOrgInfoPath[] = "/CreditInfoWebServ/CreditOrgInfo.asmx";

namespace {

// Leaves soap:Body open; whatever is appended must be followed by kEnvelopeTail to stay
// well-formed.
const char kEnvelopeHead[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
    " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soap:Body>";
const char kEnvelopeTail[] = "</soap:Body></soap:Envelope>";

// Escapes the characters XML gives a meaning in an attribute value.
std::string XmlAttributeText(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        // Working character by character keeps the added entities from being escaped again: a&b
        // becomes a&amp;b.
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// The answer is UTF-8 as the service declares it: the text columns are
// decoded once, straight to wide text.
std::wstring Text(const pugi::xml_node& row, const char* child)
{
    // pugixml gives an empty string for a missing child, so an absent column and an empty one look
    // the same here.
    return Utf8ToWide(row.child_value(child));
}

std::wstring Attr(const pugi::xml_node& row, const char* name)
{
    return Utf8ToWide(row.attribute(name).value());
}

int64_t IsoDate(const pugi::xml_node& row, const char* child)
{
    return ParseIsoDateTime(Text(row, child));
}

bool NameIs(const pugi::xml_node& node, const std::wstring& lowerName)
{
    // Only the node's name is lowered, so lowerName must already be in lower case. The type test
    // skips text and comments between the rows.
    return node.type() == pugi::node_element && ToLowerW(Utf8ToWide(node.name())) == lowerName;
}

}  // namespace

std::string BuildSoapRequest(const std::string& method, const std::string& ns)
{
    // The method name goes in unescaped and must be a valid XML name; only the namespace is
    // escaped.
    return kEnvelopeHead + ("<" + method + " xmlns=\"" + XmlAttributeText(ns) + "\" />") + kEnvelopeTail;
}

std::string BuildCreditInfoRequest(int32_t internalCode, const std::string& ns)
{
    return kEnvelopeHead +
           ("<CreditInfoByIntCode xmlns=\"" + XmlAttributeText(ns) + "\"><InternalCode>" +
            std::to_string(internalCode) + "</InternalCode></CreditInfoByIntCode>") +
           kEnvelopeTail;
}

CreditOrgInfoClient::CreditOrgInfoClient(const std::string& host, const std::string& ns, const std::string& caFile)
    : m_Namespace(ns)
{
    std::string base = host;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    m_ServiceUrl = base + kCreditOrgInfoPath;
    const size_t start = base.find("://");
    m_HostHeader = start == std::string::npos ? base : base.substr(start + 3);
    m_CaInfo = caFile;
    m_TimeOut = 30;
    // Reset leaves this limit and m_CaInfo alone, so setting them once covers every call.
    m_MaxResponseBytes = kMaxAnswerBytes;
}

void CreditOrgInfoClient::PrepareSoapHeaders(const std::string& method, const std::string& request)
{
    m_UserAgent = "Mozilla/4.0 (compatible; MSIE 6.0; MS Web Services Client Protocol 2.0.50727.8009)";
    AppendHeader("Content-Type: text/xml; charset=utf-8");
    AppendHeader("SOAPAction: " + m_Namespace + method);
    AppendHeader("Host: " + m_HostHeader);
    AppendHeader("Content-Length: " + std::to_string(request.size()));
}

bool CreditOrgInfoClient::Call(const std::string& method, const std::string& request, std::string& answer)
{
    if (!IsHttpsUrl(m_ServiceUrl))
        return false;
    // Has to come before the headers and the body are set, because it drops both along with the
    // user agent.
    Reset();
    m_TimeOut = 30;
    PrepareSoapHeaders(method, request);
    SetPostFields(request);
    // An HTTP error status still returns its body; such an answer is sorted out later, when no
    // data set is found in it.
    answer = Fetch(m_ServiceUrl, kPost);
    return !answer.empty();
}

std::vector<EnumBicRow> CreditOrgInfoClient::EnumBIC()
{
    std::vector<EnumBicRow> rows;
    std::string answer;
    if (!Call("EnumBIC", BuildSoapRequest("EnumBIC", m_Namespace), answer))
        return rows;
    pugi::xml_document document;
    if (!document.load_buffer(answer.data(), answer.size(), pugi::parse_default, pugi::encoding_utf8))
        return rows;
    const pugi::xml_node set = FindChildNoCase(L"EnumBIC", document);
    if (!set)
        return rows;
    for (pugi::xml_node row = set.first_child(); row; row = row.next_sibling()) {
        if (!NameIs(row, L"bic"))
            continue;
        // Tested before the row is added: 100000 rows pass, and one more discards the whole list
        // rather than returning a cut one.
        if (rows.size() >= kMaxRows)
            return {};
        EnumBicRow item;
        // pugixml does not resolve namespaces, so the prefix is part of the name and must match
        // literally.
        item.RowId = Attr(row, "diffgr:id");
        item.RowOrder = row.attribute("msdata:rowOrder").as_int();
        item.Bic = WStringToInt(Text(row, "BIC"));
        item.RC = IsoDate(row, "RC");
        item.Name = Text(row, "NM");
        item.RB = Text(row, "RB");
        item.RN = WStringToLongDouble(Text(row, "RN"));
        item.IntCode = WStringToLongDouble(Text(row, "intCode"));
        rows.push_back(std::move(item));
    }
    return rows;
}

std::vector<CreditOrgRecord> CreditOrgInfoClient::CreditInfoByIntCode(int32_t internalCode)
{
    std::vector<CreditOrgRecord> records;
    std::string answer;
    if (!Call("CreditInfoByIntCode", BuildCreditInfoRequest(internalCode, m_Namespace), answer))
        return records;
    pugi::xml_document document;
    if (!document.load_buffer(answer.data(), answer.size(), pugi::parse_default, pugi::encoding_utf8))
        return records;
    const pugi::xml_node set = FindChildNoCase(L"CreditOrgInfo", document);
    if (!set)
        return records;
    size_t count = 0;
    for (pugi::xml_node node = set.first_child(); node; node = node.next_sibling()) {
        // Counts every child node, licences included, so the limit covers organisations and
        // licences together.
        if (++count > kMaxRows)
            return {};
        if (NameIs(node, L"co")) {
            CreditOrgRecord record;
            record.RowId = Attr(node, "diffgr:id");
            record.RowOrder = node.attribute("msdata:rowOrder").as_int();
            record.RegNumber = WStringToInt(Text(node, "RegNumber"));
            // Kept as text, unlike the number in EnumBicRow, so leading zeros survive.
            record.Bic = Text(node, "BIC");
            record.OrgName = Text(node, "OrgName");
            record.OrgFullName = Text(node, "OrgFullName");
            record.Phones = Text(node, "phones");
            record.DateKGRRegistration = IsoDate(node, "DateKGRRegistration");
            record.MainRegNumber = Text(node, "MainRegNumber");
            record.MainDateReg = IsoDate(node, "MainDateReg");
            record.UstavAdr = Text(node, "UstavAdr");
            record.FactAdr = Text(node, "FactAdr");
            record.Director = Text(node, "Director");
            record.UstMoney = WStringToDouble(Text(node, "UstMoney"));
            record.OrgStatus = Text(node, "OrgStatus");
            record.RegCode = WStringToInt(Text(node, "RegCode"));
            record.SsvDate = IsoDate(node, "SSV_Date");
            records.push_back(std::move(record));
        } else if (node.type() == pugi::node_element && std::string(node.name()) == "LIC" && !records.empty()) {
            CreditOrgLicence licence;
            licence.RowId = Attr(node, "diffgr:id");
            licence.RowOrder = node.attribute("msdata:rowOrder").as_int();
            licence.LCode = WStringToInt(Text(node, "LCode"));
            licence.LType = Text(node, "LT");
            licence.LDate = IsoDate(node, "LDate");
            // Licences belong to the nearest organisation before them: co, LIC, LIC, co, LIC gives
            // two licences to the first and one to the second. A LIC ahead of any co is skipped.
            records.back().Licences.push_back(std::move(licence));
        }
    }
    return records;
}
