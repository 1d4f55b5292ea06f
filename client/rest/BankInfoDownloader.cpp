/*
 * Looks up one bank by its BIC in an online directory and turns the XML answer into a record. The
 * constructor builds the query address once; LookupBic appends the digits, fetches, re-encodes and
 * parses the answer, then passes the bank element to ParseBankInfo.
 */
#include "rest/BankInfoDownloader.h"

#include <cstdio>

#include "shared/DateTime.h"
#include "shared/JsonXmlHelpers.h"
#include "shared/TextConv.h"

const char kDefaultBankDirectoryUrl[] = "https://bik-info.ru";

namespace {

std::wstring Attribute(const pugi::xml_node& element, const char* name)
{
    return Utf8ToWide(element.attribute(name).value());
}

// Digits only, within 32 bits; 0 otherwise.
uint32_t ReadUnsigned32(const std::string& text)
{
    // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum; 4294967296 still
    // has ten digits and is turned into 0 by the last check. Leading zeros are dropped, so
    // "012345678" gives 12345678.
    if (text.empty() || text.size() > 10)
        return 0;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value > UINT32_MAX ? 0 : static_cast<uint32_t>(value);
}

}  // namespace

// Takes what is there: pugixml gives an empty text for a missing attribute, so its field is left
// empty or 0 and the record is still returned.
std::unique_ptr<BankInfoRecord> ParseBankInfo(const pugi::xml_node& element)
{
    auto record = std::make_unique<BankInfoRecord>();
    record->Bic = ReadUnsigned32(element.attribute("bik").value());
    record->CorrAccount = Attribute(element, "ks");
    record->Name = Attribute(element, "name");
    record->ShortName = Attribute(element, "namemini");
    record->PostalCode = Attribute(element, "index");
    record->City = Attribute(element, "city");
    record->Address = Attribute(element, "address");
    record->Phone = Attribute(element, "phone");
    record->Okato = Attribute(element, "okato");
    record->Okpo = Attribute(element, "okpo");
    record->RegNum = Attribute(element, "regnum");
    record->Term = Attribute(element, "srok");
    // A negative result of the date parser is stored as 0, the record's value for no date.
    const auto date = [](int64_t value) { return value < 0 ? 0 : value; };
    record->DateAdd = date(ParseDotDate(Attribute(element, "dateadd")));
    record->DateChange = date(ParseDotDate(Attribute(element, "datechange")));
    return record;
}

BankInfoDownloader::BankInfoDownloader(const std::string& directoryUrl, const std::string& caFile)
{
    std::string base = directoryUrl;
    // Strips all trailing slashes, so the path below is joined with exactly one.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    m_QueryAddress = base + "/api.html?type=xml&bik=";
    m_CaInfo = caFile;
    m_MaxResponseBytes = kMaxAnswerBytes;
}

std::unique_ptr<BankInfoRecord> BankInfoDownloader::LookupBic(uint64_t bic)
{
    // Plain HTTP is refused: the address is a setting and may be wrong.
    if (!IsHttpsUrl(m_QueryAddress) || bic > 999999999u)
        return nullptr;
    Reset();
    m_TimeOut = 30;
    // All nine digits: a BIC that begins with 0 keeps its zero. Digits need
    // no escaping in a query.
    char digits[16];
    std::snprintf(digits, sizeof(digits), "%09llu", static_cast<unsigned long long>(bic));
    const std::string body = Fetch(m_QueryAddress + digits, kPost);
    if (body.empty())
        return nullptr;
    // The directory answers in the ANSI code page whatever its declaration says.
    const std::string text = WideToUtf8(AnsiToWide(body));
    pugi::xml_document document;
    // The text is UTF-8 by now, so the encoding is given explicitly; otherwise pugixml could
    // follow the declaration, which still names the encoding from before the conversion.
    if (!document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8))
        return nullptr;
    const pugi::xml_node element = FindChildNoCase(L"bik", document);
    if (!element)
        return nullptr;
    return ParseBankInfo(element);
}
