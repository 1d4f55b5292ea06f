// The outside bank directory's look-up of one BIC: the answer is one XML
// element per bank whose attributes carry the bank's details.
//
// The directory is reached over https only; its address is a setting. The
// answer is bounded (kMaxAnswerBytes) before it is parsed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <pugixml.hpp>

#include "rest/CurlWrapper.h"

struct BankInfoRecord {
    uint64_t Bic = 0;
    std::wstring CorrAccount;
    std::wstring Name;
    std::wstring ShortName;
    std::wstring PostalCode;
    std::wstring City;
    std::wstring Address;
    std::wstring Phone;
    std::wstring Okato;
    std::wstring Okpo;
    std::wstring RegNum;
    std::wstring Term;
    int64_t DateAdd = 0;
    int64_t DateChange = 0;
};

// The directory's address when none is configured.
extern const char kDefaultBankDirectoryUrl[];

// The record of one bank element: "bik" as an unsigned 32-bit number (0 when
// missing or not a number), the other attributes copied, the two dates read
// as day.month.year (0 when missing or malformed).
std::unique_ptr<BankInfoRecord> ParseBankInfo(const pugi::xml_node& element);

class BankInfoDownloader : public CurlWrapper {
public:
    static constexpr size_t kMaxAnswerBytes = 1 << 20;

    // directoryUrl: "https://host[:port]" (a trailing '/' is allowed); caFile:
    // an extra certificate authority, empty for the system's.
    explicit BankInfoDownloader(const std::string& directoryUrl = kDefaultBankDirectoryUrl,
                                const std::string& caFile = std::string());

    // The bank of a BIC (at most nine digits, sent with all nine), or null
    // when the transfer failed, the address is not https, or the answer holds
    // no "bik" element.
    std::unique_ptr<BankInfoRecord> LookupBic(uint64_t bic);

    const std::string& QueryAddress() const { return m_QueryAddress; }

private:
    std::string m_QueryAddress;
};
