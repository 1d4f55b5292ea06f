/*
 * Turns packet heads, records, id lists and counts into bytes and back. The Fields overloads name
 * each record's members once; PackRecord and UnpackRecord run their own lambdas over that list,
 * and KV_NET_RECORD wraps the two as the public functions. Heads and counts go through the
 * little-endian helpers instead of msgpack. Record and id list readers fill a local value and hand
 * it over only when the whole body was read, so a failure never leaves half a result.
 */
#include "cs/KVNetProtocol.h"

#include <cstring>
#include <exception>
#include <iterator>
#include <string_view>

#include "cs/KVNetMsgpack.h"
#include "shared/TextConv.h"

std::string KVNetNoErrorText()
{
    return WideToAnsi(L"Без ошибок.");
}

std::string KVNetNoLoginText()
{
    return WideToAnsi(L"Нет авторизации, комманда не может быть выполнена.");
}

std::string KVNetHeadErrorText()
{
    return WideToAnsi(L"Ошибка заголовка пакета.");
}

std::string KVNetNoTableText()
{
    return WideToAnsi(L"Таблица отсутствует.");
}

std::string KVNetRowRefusedText()
{
    return WideToAnsi(L"Строка таблицы не может быть передана.");
}

std::string KVNetServerDbBusyText()
{
    return WideToAnsi(L"база данных сервера занята");
}

std::string KVNetServerDbErrorText()
{
    return WideToAnsi(L"ошибка базы данных сервера");
}

int32_t KVNetRowsFailure(const CKVNetRowRefusal& refusal)
{
    if (refusal.m_Head != g_KVNetPacketMagic)
        return 0;
    if (refusal.m_Code == CKVNetActionConfirm::kCodeDbBusy || refusal.m_Code == CKVNetActionConfirm::kCodeDbError)
        return refusal.m_Code;
    if (refusal.m_Code != CKVNetActionConfirm::kCodeRowRefused)
        return 0;
    // With code -4 only the text tells a failed table from a skipped row, so both ends must make
    // the same bytes of it: -4 with the busy text gives -5, -4 with the plain row text gives 0.
    if (refusal.m_Message == KVNetServerDbBusyText())
        return CKVNetActionConfirm::kCodeDbBusy;
    if (refusal.m_Message == KVNetServerDbErrorText())
        return CKVNetActionConfirm::kCodeDbError;
    return 0;
}

std::string KVNetServerFullText()
{
    return "the server was busy: all its sessions are taken by logged-in workstations";
}

std::string KVNetServerCoolingText()
{
    return "the server keeps this address waiting behind the others after failed log-ins from it";
}

std::string KVNetServerNoPlaceText()
{
    return "the server was busy: no place for a log-in came free in time (log-ins of other connections take them)";
}

std::string KVNetServerTooSlowText()
{
    return "the server was busy: connections wait for a place, and this one did not answer its log-in in time";
}

namespace {

void StoreLE32(uint8_t* p, uint32_t v)
{
    // Shifting makes the byte order independent of the machine: 8096 (0x1FA0) is stored as A0 1F
    // 00 00.
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t LoadLE32(const uint8_t* p)
{
    // Each byte is widened before its shift; left as a promoted int, a high byte shifted by 24
    // could run into the sign bit.
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

}  // namespace

bool CKVNetPacketHead::Make(size_t plainLength, bool keyed, CKVNetPacketHead& head)
{
    const size_t limit = keyed ? kMaxPlainLength : kMaxPlainLengthUnkeyed;
    // Checked before the narrowing cast, so the length cannot be cut, and adding the tag and
    // rounding up below stay far from 32-bit overflow.
    if (plainLength == 0 || plainLength > limit)
        return false;
    head.m_PlainLength = static_cast<uint32_t>(plainLength);
    head.m_WireLength = head.m_PlainLength + (keyed ? kTagSize : 0);
    head.m_ChunkSize = kChunkSize;
    // Rounds up, the tag included: 8096 plain bytes make 1 chunk unkeyed, but 8128 wire bytes and
    // so 2 chunks on a keyed channel.
    head.m_ChunkCount = (head.m_WireLength + kChunkSize - 1) / kChunkSize;
    return true;
}

bool CKVNetPacketHead::IsAcceptable(bool keyed) const
{
    // Only the plain length is taken from the received head, the rest is worked out anew; a head
    // that passes has a wire length of at most the channel's limit plus the tag.
    CKVNetPacketHead expected;
    return Make(m_PlainLength, keyed, expected) && expected == *this;
}

void CKVNetPacketHead::ToBytes(uint8_t out[kSize]) const
{
    StoreLE32(out, m_PlainLength);
    StoreLE32(out + 4, m_WireLength);
    StoreLE32(out + 8, m_ChunkSize);
    StoreLE32(out + 12, m_ChunkCount);
}

CKVNetPacketHead CKVNetPacketHead::FromBytes(const uint8_t in[kSize])
{
    // Takes any 16 bytes as they come; IsAcceptable has to pass before the lengths are relied on.
    CKVNetPacketHead head;
    head.m_PlainLength = LoadLE32(in);
    head.m_WireLength = LoadLE32(in + 4);
    head.m_ChunkSize = LoadLE32(in + 8);
    head.m_ChunkCount = LoadLE32(in + 12);
    return head;
}

std::string KVNetCommandName(int32_t command)
{
    // Indexed by the command number, so the order must follow eKVNetCommands; the empty entry
    // keeps the place of 10 and LAST at 11.
    static const char* const kNames[] = {"Echo",
                                         "Loggin",
                                         "Logout",
                                         "UpdateSettings",
                                         "DownLoadFilesInfo",
                                         "DownLoadFile",
                                         "GetServerDBDateTime",
                                         "TableInfoNameAndRowCount",
                                         "TableInfoIDandLastUpdate",
                                         "ReadTableFieldsInfo",
                                         "",
                                         "LAST"};
    if (command < 0 || command >= static_cast<int32_t>(std::size(kNames)))
        return std::string();
    return kNames[command];
}

namespace {

// The members of each record with their keys, in the order they travel.
template <class Fn>
void Fields(CKVNetPacketCommand& r, Fn&& fn)
{
    // In all the Fields overloads the strings are the keys on the wire: if one end renames a key,
    // the other ignores it and leaves its member at the initial value, without an error.
    fn("m_Head", r.m_Head);
    fn("m_Command", r.m_Command);
}

template <class Fn>
void Fields(CKVNetActionConfirm& r, Fn&& fn)
{
    fn("m_Head", r.m_Head);
    fn("m_Code", r.m_Code);
    fn("m_Message", r.m_Message);
    fn("m_Status", r.m_Status);
}

template <class Fn>
void Fields(CKVNetUpdateSettings& r, Fn&& fn)
{
    fn("m_AssignedVersion", r.m_AssignedVersion);
    fn("m_ForceUpdateDate", r.m_ForceUpdateDate);
    fn("m_PerformDbBackup", r.m_PerformDbBackup);
    fn("m_Key", r.m_Key);
    fn("m_xKey", r.m_xKey);
    fn("m_AppToRun", r.m_AppToRun);
}

template <class Fn>
void Fields(CKVNetFileRequest& r, Fn&& fn)
{
    fn("m_FileName", r.m_FileName);
    fn("m_Offset", r.m_Offset);
}

template <class Fn>
void Fields(CKVNetFileInfo& r, Fn&& fn)
{
    fn("m_FileName", r.m_FileName);
    fn("m_MD5", r.m_MD5);
    fn("m_SizeByte", r.m_SizeByte);
    fn("m_Modified", r.m_Modified);
}

template <class Fn>
void Fields(CKVNetDateTime& r, Fn&& fn)
{
    fn("m_DateTime", r.m_DateTime);
}

template <class Fn>
void Fields(CKVNetTableInfo& r, Fn&& fn)
{
    fn("m_TableName", r.m_TableName);
    fn("m_RowCount", r.m_RowCount);
}

template <class Fn>
void Fields(CKVNetDBTableIDandLastUpdate& r, Fn&& fn)
{
    fn("m_ID", r.m_ID);
    fn("m_LastUpdate", r.m_LastUpdate);
}

template <class Fn>
void Fields(CKVNetDBTableFieldsInfo& r, Fn&& fn)
{
    fn("m_cid", r.m_cid);
    fn("m_name", r.m_name);
    fn("m_type", r.m_type);
    fn("m_notnull", r.m_notnull);
    fn("m_dflt_value", r.m_dflt_value);
    fn("m_pk", r.m_pk);
}

template <class Fn>
void Fields(CKVNetTableUpdate& r, Fn&& fn)
{
    fn("m_ToDelete", r.m_ToDelete);
    fn("m_ToUpdate", r.m_ToUpdate);
}

template <class Fn>
void Fields(CKVNetRowRefusal& r, Fn&& fn)
{
    // The first four keys are those of CKVNetActionConfirm, so a refusal also unpacks as a
    // confirm, its m_ID ignored, and a confirm unpacks as a refusal with m_ID 0.
    fn("m_Head", r.m_Head);
    fn("m_Code", r.m_Code);
    fn("m_Message", r.m_Message);
    fn("m_Status", r.m_Status);
    fn("m_ID", r.m_ID);
}

using Packer = msgpack::packer<KVNetByteWriter>;

void PackValue(Packer& pk, const std::string& v)
{
    // The bytes go out as held, without conversion to UTF-8.
    pk.pack_str(static_cast<uint32_t>(v.size()));
    pk.pack_str_body(v.data(), static_cast<uint32_t>(v.size()));
}
// A member's type picks its overload here; the packer then uses the shortest encoding of the
// value, so a small number takes one byte whatever its type.
void PackValue(Packer& pk, int32_t v) { pk.pack_int32(v); }
void PackValue(Packer& pk, int64_t v) { pk.pack_int64(v); }
void PackValue(Packer& pk, uint64_t v) { pk.pack_uint64(v); }
void PackValue(Packer& pk, uint8_t v) { pk.pack_uint8(v); }
void PackValue(Packer& pk, bool v)
{
    if (v)
        pk.pack_true();
    else
        pk.pack_false();
}

// Takes a copy because Fields, shared with unpacking, wants a record it can change.
template <class Record>
std::vector<uint8_t> PackRecord(Record record)
{
    std::vector<uint8_t> out;
    KVNetByteWriter writer{out};
    Packer pk(writer);
    // A msgpack map starts with its number of pairs, so a first pass only counts the members:
    // CKVNetTableUpdate gives 2.
    uint32_t count = 0;
    Fields(record, [&count](const char*, auto&) { ++count; });
    pk.pack_map(count);
    Fields(record, [&pk](const char* key, auto& value) {
        PackValue(pk, std::string(key));
        PackValue(pk, value);
    });
    return out;
}

template <class Record>
bool UnpackRecord(const std::vector<uint8_t>& body, Record& record)
{
    record = Record{};
    if (body.empty())
        return false;
    // Filled apart from the caller's record, since a conversion may throw after earlier members
    // were already set.
    Record read{};
    try {
        const msgpack::object_handle handle = msgpack::unpack(reinterpret_cast<const char*>(body.data()), body.size(),
                                                              nullptr, nullptr, KVNetUnpackLimit(body.size()));
        // The object points into memory the handle owns, so the handle must outlive the loop.
        const msgpack::object& root = handle.get();
        if (root.type != msgpack::type::MAP)
            return false;
        for (uint32_t i = 0; i < root.via.map.size; ++i) {
            const msgpack::object_kv& pair = root.via.map.ptr[i];
            if (pair.key.type != msgpack::type::STR)
                continue;
            const std::string_view key(pair.key.via.str.ptr, pair.key.via.str.size);
            // Compares the key with every member name; a key without a match does nothing, and of
            // a repeated key the last value stays.
            Fields(read, [&](const char* name, auto& member) {
                if (key == name)
                    pair.val.convert(member);  // a value of another type throws
            });
        }
    } catch (const std::exception&) {
        return false;
    }
    record = std::move(read);
    return true;
}

}  // namespace

// The templates are local to this source, so each record gets its two linkable functions here. A
// new record needs a Fields overload, the declarations in the header and a line below.
#define KV_NET_RECORD(Type)                                                                 \
    std::vector<uint8_t> KVNetPack(const Type& record) { return PackRecord(record); }      \
    bool KVNetUnpack(const std::vector<uint8_t>& body, Type& record) { return UnpackRecord(body, record); }

KV_NET_RECORD(CKVNetPacketCommand)
KV_NET_RECORD(CKVNetActionConfirm)
KV_NET_RECORD(CKVNetUpdateSettings)
KV_NET_RECORD(CKVNetFileRequest)
KV_NET_RECORD(CKVNetFileInfo)
KV_NET_RECORD(CKVNetDateTime)
KV_NET_RECORD(CKVNetTableInfo)
KV_NET_RECORD(CKVNetDBTableIDandLastUpdate)
KV_NET_RECORD(CKVNetDBTableFieldsInfo)
KV_NET_RECORD(CKVNetTableUpdate)
KV_NET_RECORD(CKVNetRowRefusal)

#undef KV_NET_RECORD

std::vector<uint8_t> KVNetPackIdList(const std::vector<int64_t>& ids)
{
    std::vector<uint8_t> out;
    KVNetByteWriter writer{out};
    Packer pk(writer);
    // An empty list still packs to one byte, the array header, so it differs from the empty body
    // that unpacking refuses.
    pk.pack_array(static_cast<uint32_t>(ids.size()));
    for (int64_t id : ids)
        pk.pack_int64(id);
    return out;
}

bool KVNetUnpackIdList(const std::vector<uint8_t>& body, std::vector<int64_t>& ids, size_t maxCount)
{
    ids.clear();
    if (body.empty())
        return false;
    std::vector<int64_t> read;
    try {
        msgpack::unpack_limit limit = KVNetUnpackLimit(body.size());
        // The array limit is the smaller of maxCount and the body length: with maxCount 3 and a
        // 100-byte body, a header announcing 4 ids throws. This also bounds the reserve below.
        if (maxCount < limit.array())
            limit = msgpack::unpack_limit(maxCount, 0, limit.str(), limit.bin(), limit.ext(), limit.depth());
        const msgpack::object_handle handle = msgpack::unpack(reinterpret_cast<const char*>(body.data()), body.size(),
                                                              nullptr, nullptr, limit);
        const msgpack::object& root = handle.get();
        if (root.type != msgpack::type::ARRAY)
            return false;
        read.reserve(root.via.array.size);
        // An element that is not an integer, or does not fit a signed 64-bit id, throws and the
        // whole list is refused.
        for (uint32_t i = 0; i < root.via.array.size; ++i)
            read.push_back(root.via.array.ptr[i].as<int64_t>());
    } catch (const std::exception&) {
        return false;
    }
    ids.swap(read);
    return true;
}

std::vector<uint8_t> KVNetPackCount(int32_t count)
{
    std::vector<uint8_t> out(4);
    // The cast keeps the bit pattern, so -1 travels as FF FF FF FF and is read back as -1.
    StoreLE32(out.data(), static_cast<uint32_t>(count));
    return out;
}

bool KVNetUnpackCount(const std::vector<uint8_t>& body, int32_t& count)
{
    // On a short body the caller's count keeps its old value; unlike the records, it is not reset.
    if (body.size() < 4)
        return false;
    count = static_cast<int32_t>(LoadLE32(body.data()));
    return true;
}
