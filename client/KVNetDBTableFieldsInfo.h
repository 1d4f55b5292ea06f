// One column description of a table as the LAN protocol sends it; the
// database wrapper fills it from the table-information pragma. A record that
// was not filled (or whose body did not unpack) holds -1 in its numbers.
#pragma once

#include <cstdint>
#include <string>

struct CKVNetDBTableFieldsInfo {
    int32_t m_cid = -1;
    std::string m_name;
    std::string m_type;
    int32_t m_notnull = -1;
    std::string m_dflt_value;
    int32_t m_pk = -1;

    bool operator==(const CKVNetDBTableFieldsInfo&) const = default;
};
