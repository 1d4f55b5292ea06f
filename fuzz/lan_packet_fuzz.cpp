// libFuzzer target for what a LAN peer sends: packet heads, every record,
// the id list, the count and the table row. The first byte chooses the kind;
// the rest is the head or body. Whatever unpacks must pack again to bytes
// that unpack to the same value.
//
// Build and run: fuzz/build.sh, then
//   build/fuzz/lan_packet_fuzz -max_total_time=60 build/fuzz/lan_corpus fuzz/seeds/lan
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cs/KVNetDBTableRow.h"
#include "cs/KVNetProtocol.h"

namespace {

template <class Record>
void RoundTrip(const std::vector<uint8_t>& body)
{
    Record record;
    if (!KVNetUnpack(body, record)) {
        if (!(record == Record()))
            std::abort();  // a failed unpack leaves the initial value
        return;
    }
    Record again;
    if (!KVNetUnpack(KVNetPack(record), again) || !(again == record))
        std::abort();
}

void Head(const std::vector<uint8_t>& bytes)
{
    if (bytes.size() < CKVNetPacketHead::kSize)
        return;
    const CKVNetPacketHead head = CKVNetPacketHead::FromBytes(bytes.data());
    for (bool keyed : {false, true}) {
        if (!head.IsAcceptable(keyed))
            continue;
        CKVNetPacketHead made;
        const uint32_t limit = keyed ? CKVNetPacketHead::kMaxPlainLength : CKVNetPacketHead::kMaxPlainLengthUnkeyed;
        if (head.m_PlainLength == 0 || head.m_PlainLength > limit || !CKVNetPacketHead::Make(head.m_PlainLength, keyed, made) ||
            !(made == head))
            std::abort();
    }
}

void Row(const std::vector<uint8_t>& body)
{
    CKVNetDBTableRow row;
    if (!CKVNetDBTableRow::Unpack(body, row)) {
        if (!row.cells.empty() || row.columnCount != 0)
            std::abort();
        return;
    }
    if (row.columnCount < 1 || row.columnCount > CKVNetDBTableRow::kMaxColumns)
        std::abort();
    const std::vector<uint8_t> packed = row.Pack();
    CKVNetDBTableRow again;
    if (!CKVNetDBTableRow::Unpack(packed, again) || again.Pack() != packed)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::vector<uint8_t> body(data + 1, data + size);
    switch (data[0] % 14) {
    case 0:
        Head(body);
        break;
    case 1:
        RoundTrip<CKVNetPacketCommand>(body);
        break;
    case 2:
        RoundTrip<CKVNetActionConfirm>(body);
        break;
    case 3:
        RoundTrip<CKVNetUpdateSettings>(body);
        break;
    case 4:
        RoundTrip<CKVNetFileRequest>(body);
        break;
    case 5:
        RoundTrip<CKVNetFileInfo>(body);
        break;
    case 6:
        RoundTrip<CKVNetDateTime>(body);
        break;
    case 7:
        RoundTrip<CKVNetTableInfo>(body);
        break;
    case 8:
        RoundTrip<CKVNetDBTableIDandLastUpdate>(body);
        break;
    case 9:
        RoundTrip<CKVNetDBTableFieldsInfo>(body);
        break;
    case 10:
        RoundTrip<CKVNetTableUpdate>(body);
        break;
    case 11: {
        std::vector<int64_t> ids{1};
        if (KVNetUnpackIdList(body, ids)) {
            std::vector<int64_t> again;
            if (!KVNetUnpackIdList(KVNetPackIdList(ids), again) || again != ids)
                std::abort();
        } else if (!ids.empty()) {
            std::abort();
        }
        break;
    }
    case 12:
        Row(body);
        break;
    case 13: {
        int32_t count = 0;
        if (KVNetUnpackCount(body, count) && KVNetPackCount(count) != std::vector<uint8_t>(body.begin(), body.begin() + 4))
            std::abort();
        break;
    }
    }
    return 0;
}
