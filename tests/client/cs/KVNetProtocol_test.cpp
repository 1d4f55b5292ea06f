/*
 * Checks, without a socket, the two things a packet is made of: the 16-byte head with its lengths
 * and chunk count, and the body, which is a msgpack map, an id list or a raw count. Heads are
 * made, judged and turned into bytes; records are packed, compared with hand-written hex and
 * unpacked again. The later tests feed the readers reordered, incomplete or malformed bodies and
 * pin what the caller's object holds afterwards.
 */
#include <gtest/gtest.h>

#include <msgpack.hpp>

#include <string>
#include <vector>

#include "cs/KVNetMsgpack.h"
#include "cs/KVNetProtocol.h"
#include "LanTestSupport.h"
#include "shared/TextConv.h"

using kv::test::Hex;
using kv::test::ToHex;

namespace {

// Lets the expected hex of a record be joined from readable key names and literal type bytes, as
// in "a6" + StrHex("m_Head"), where a6 announces a string of six bytes.
std::string StrHex(const std::string& text)
{
    return BytesToHex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// A msgpack map written by hand, for bodies no record packer makes.
template <class Fill>
std::vector<uint8_t> Msgpack(Fill fill)
{
    std::vector<uint8_t> out;
    KVNetByteWriter writer{out};
    msgpack::packer<KVNetByteWriter> pk(writer);
    fill(pk);
    return out;
}

}  // namespace

TEST(PacketHead, WriterHeadsByLengthAndChannel)
{
    struct Case {
        size_t plain;
        bool keyed;
        CKVNetPacketHead head;
    };
    // The head's columns are plain length, wire length, chunk size and chunk count. A keyed body
    // grows by 32 bytes, and the count is the wire length divided by 8096, rounded up: 8065 keyed
    // gives 8097 and so 2 chunks, while 8064 gives exactly 8096 and still fits in one.
    const Case cases[] = {
        {1, false, {1, 1, 8096, 1}},
        {8096, false, {8096, 8096, 8096, 1}},
        {8097, false, {8097, 8097, 8096, 2}},
        {65536, false, {65536, 65536, 8096, 9}},
        {1, true, {1, 33, 8096, 1}},
        {8064, true, {8064, 8096, 8096, 1}},
        {8065, true, {8065, 8097, 8096, 2}},
        {64u << 20, true, {64u << 20, (64u << 20) + 32, 8096, 8290}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.plain) + (c.keyed ? " keyed" : " plain"));
        CKVNetPacketHead head;
        ASSERT_TRUE(CKVNetPacketHead::Make(c.plain, c.keyed, head));
        EXPECT_EQ(head, c.head);
        EXPECT_TRUE(head.IsAcceptable(c.keyed));
        // The wire length equals the plain length on a plain channel and exceeds it by 32 on a
        // keyed one, so a head that fits one kind is refused by the other.
        EXPECT_FALSE(head.IsAcceptable(!c.keyed));
    }
    CKVNetPacketHead head;
    // An empty body gets no head, and the limits are inclusive: 65536 plain and 64 MiB keyed
    // passed above, one byte more fails.
    EXPECT_FALSE(CKVNetPacketHead::Make(0, false, head));
    EXPECT_FALSE(CKVNetPacketHead::Make(0, true, head));
    EXPECT_FALSE(CKVNetPacketHead::Make(65537, false, head));
    EXPECT_FALSE(CKVNetPacketHead::Make((64u << 20) + 1, true, head));
}

TEST(PacketHead, ReaderRefusesEveryOtherHead)
{
    struct Case {
        const char* what;
        CKVNetPacketHead head;
        bool keyed;
    };
    // In the last row 0xFFFFFFF0 + 32 is 0x10 in 32-bit arithmetic, so a sum that wraps would find
    // the wire length right. The row padded to 16 is refused because a keyed body of 1 byte needs
    // 33 on the wire.
    const Case cases[] = {
        {"chunk size 8097", {100, 100, 8097, 1}, false},
        {"chunk size 8192", {100, 100, 8192, 1}, false},
        {"chunk size 0", {100, 100, 0, 0}, false},
        {"plain 8097 in one chunk", {8097, 8097, 8096, 1}, false},
        {"one chunk too many", {100, 100, 8096, 2}, false},
        {"wire length 0", {0, 0, 8096, 0}, false},
        {"wire shorter than plain", {100, 99, 8096, 1}, false},
        {"wire longer than plain on a plain channel", {100, 132, 8096, 1}, false},
        {"plain channel above 64 KiB", {65537, 65537, 8096, 9}, false},
        {"keyed without room for the tag", {100, 100, 8096, 1}, true},
        {"keyed, padded as blocks of 16", {1, 16, 8096, 1}, true},
        {"keyed above 64 MiB", {(64u << 20) + 1, (64u << 20) + 33, 8096, 8290}, true},
        {"keyed, all ones", {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, true},
        {"keyed, wire wraps round", {0xFFFFFFF0, 0x10, 8096, 1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.head.IsAcceptable(c.keyed));
    }
}

TEST(PacketHead, FourLittleEndianWords)
{
    const CKVNetPacketHead head{1, 33, 8096, 1};
    uint8_t bytes[16];
    head.ToBytes(bytes);
    // 33 is 0x21 and 8096 is 0x1fa0, so with the low byte first the second and third words read
    // 21000000 and a01f0000.
    EXPECT_EQ(BytesToHex(bytes, 16), "0100000021000000a01f000001000000");
    EXPECT_EQ(CKVNetPacketHead::FromBytes(bytes), head);
}

TEST(Records, InitialValues)
{
    // A new confirm already has the head, code and text of success; only the status, 2, shows that
    // no answer has filled it in.
    const CKVNetActionConfirm confirm;
    EXPECT_EQ(confirm.m_Head, "KVPACKET");
    EXPECT_EQ(confirm.m_Code, 0);
    EXPECT_EQ(confirm.m_Message, WideToAnsi(L"Без ошибок."));
    EXPECT_EQ(confirm.m_Status, 2);
    // A new command is not valid as it stands: its head is empty where the peer looks for the
    // magic, and 11 is the number the log names LAST.
    EXPECT_EQ(CKVNetPacketCommand().m_Command, 11);
    EXPECT_TRUE(CKVNetPacketCommand().m_Head.empty());
    EXPECT_EQ(CKVNetDBTableFieldsInfo(), (CKVNetDBTableFieldsInfo{-1, "", "", -1, "", -1}));
    EXPECT_EQ(CKVNetTableUpdate(), (CKVNetTableUpdate{0, 0}));
}

TEST(Records, SharedTextsAreAnsiCodePageBytes)
{
    EXPECT_EQ(g_KVNetGreeting, "Kolvane. Hello from server!");
    EXPECT_EQ(g_KVNetPacketMagic, "KVPACKET");
    // Windows-1251 bytes, as the peers hold them.
    EXPECT_EQ(StrHex(KVNetNoErrorText()), "c1e5e720eef8e8e1eeea2e");
    EXPECT_EQ(KVNetNoLoginText(), WideToAnsi(L"Нет авторизации, комманда не может быть выполнена."));
    EXPECT_EQ(KVNetHeadErrorText(), WideToAnsi(L"Ошибка заголовка пакета."));
    EXPECT_EQ(KVNetNoTableText(), WideToAnsi(L"Таблица отсутствует."));
}

TEST(Records, BytesOnTheWire)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string hex;
    };
    CKVNetUpdateSettings settings;
    settings.m_AssignedVersion = 0x0003003E00000001ULL;
    settings.m_ForceUpdateDate = 1504828800;
    settings.m_PerformDbBackup = true;
    settings.m_Key = "k";
    settings.m_xKey = 1;
    settings.m_AppToRun = "";
    // 82 opens a map of two entries, and a0 plus the length opens a short string, so a6 precedes
    // m_Head. Numbers take the shortest form that holds them: 3 is the single byte 03, -1 is ff,
    // 300 is cd012c, and -129, below the range of one signed byte, is d1ff7f. The two count rows
    // are not msgpack but four raw bytes, low byte first.
    const Case cases[] = {
        {"command 3", KVNetPack(CKVNetPacketCommand{"KVPACKET", 3}),
         "82" "a6" + StrHex("m_Head") + "a8" + StrHex("KVPACKET") + "a9" + StrHex("m_Command") + "03"},
        {"command -1", KVNetPack(CKVNetPacketCommand{"KVPACKET", -1}),
         "82" "a6" + StrHex("m_Head") + "a8" + StrHex("KVPACKET") + "a9" + StrHex("m_Command") + "ff"},
        {"confirm refused", KVNetPack(CKVNetActionConfirm{"KVPACKET", -3, "x", 1}),
         "84" "a6" + StrHex("m_Head") + "a8" + StrHex("KVPACKET") + "a6" + StrHex("m_Code") + "fd" "a9" +
             StrHex("m_Message") + "a178" "a8" + StrHex("m_Status") + "01"},
        // m_xKey is an integer (01), m_PerformDbBackup a boolean (c3).
        {"update settings", KVNetPack(settings),
         "86" "b1" + StrHex("m_AssignedVersion") + "cf0003003e00000001" "b1" + StrHex("m_ForceUpdateDate") +
             "ce59b1dd80" "b1" + StrHex("m_PerformDbBackup") + "c3" "a5" + StrHex("m_Key") + "a16b" "a6" +
             StrHex("m_xKey") + "01" "aa" + StrHex("m_AppToRun") + "a0"},
        {"update in its key order", KVNetPack(CKVNetTableUpdate{2, 300}),
         "82" "aa" + StrHex("m_ToDelete") + "02" "aa" + StrHex("m_ToUpdate") + "cd012c"},
        {"row key", KVNetPack(CKVNetDBTableIDandLastUpdate{128, 65536}),
         "82" "a4" + StrHex("m_ID") + "cc80" "ac" + StrHex("m_LastUpdate") + "ce00010000"},
        {"file info", KVNetPack(CKVNetFileInfo{"a.exe", "", 5, -2}),
         "84" "aa" + StrHex("m_FileName") + "a5" + StrHex("a.exe") + "a5" + StrHex("m_MD5") + "a0" "aa" +
             StrHex("m_SizeByte") + "05" "aa" + StrHex("m_Modified") + "fe"},
        {"id list", KVNetPackIdList({1, -1, 300, -129}), "9401ffcd012cd1ff7f"},
        {"count", KVNetPackCount(-1), "ffffffff"},
        {"count 2", KVNetPackCount(0x01020304), "04030201"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ToHex(c.bytes), c.hex);
    }
}

TEST(Records, RoundTripsKeepEveryMember)
{
    const std::string cyrillic = WideToAnsi(L"Файл обновления.exe");
    const std::string long256(256, 'x');
    // Values at the edges of their types: the widest unsigned version, the lowest signed date, 255
    // as the largest m_xKey, and a key of 256 bytes, one more than a one-byte length can announce.
    CKVNetUpdateSettings settings{~0ULL, INT64_MIN, true, long256, 255, cyrillic};
    CKVNetUpdateSettings settingsBack;
    ASSERT_TRUE(KVNetUnpack(KVNetPack(settings), settingsBack));
    EXPECT_EQ(settingsBack, settings);

    const CKVNetDBTableFieldsInfo field{7, "Name", "text", 1, "'a'", 0};
    CKVNetDBTableFieldsInfo fieldBack;
    ASSERT_TRUE(KVNetUnpack(KVNetPack(field), fieldBack));
    EXPECT_EQ(fieldBack, field);

    const CKVNetFileRequest request{cyrillic, 1ULL << 40};
    CKVNetFileRequest requestBack;
    ASSERT_TRUE(KVNetUnpack(KVNetPack(request), requestBack));
    EXPECT_EQ(requestBack, request);

    const CKVNetTableInfo info{"Company", 100000};
    CKVNetTableInfo infoBack;
    ASSERT_TRUE(KVNetUnpack(KVNetPack(info), infoBack));
    EXPECT_EQ(infoBack, info);

    CKVNetDateTime date{1700000000}, dateBack;
    ASSERT_TRUE(KVNetUnpack(KVNetPack(date), dateBack));
    EXPECT_EQ(dateBack, date);

    std::vector<int64_t> ids;
    ASSERT_TRUE(KVNetUnpackIdList(KVNetPackIdList({INT64_MIN, 0, INT64_MAX}), ids));
    EXPECT_EQ(ids, (std::vector<int64_t>{INT64_MIN, 0, INT64_MAX}));
    int32_t count = 0;
    ASSERT_TRUE(KVNetUnpackCount(KVNetPackCount(-7), count));
    EXPECT_EQ(count, -7);
}

TEST(Records, KeysAreMatchedByNameAndUnknownOnesIgnored)
{
    // Keys in the other order, an unknown key, a missing key.
    const auto reversed = Msgpack([](auto& pk) {
        pk.pack_map(3);
        pk.pack(std::string("m_ToUpdate"));
        pk.pack(5);
        // The unknown key carries an array, so the reader has to step over the whole value;
        // stepping over a single number would take the 2 for the next key.
        pk.pack(std::string("m_Other"));
        pk.pack_array(2);
        pk.pack(1);
        pk.pack(2);
        pk.pack(std::string("m_ToDelete"));
        pk.pack(3);
    });
    CKVNetTableUpdate update;
    ASSERT_TRUE(KVNetUnpack(reversed, update));
    EXPECT_EQ(update, (CKVNetTableUpdate{3, 5}));

    const auto onlyCode = Msgpack([](auto& pk) {
        pk.pack_map(1);
        pk.pack(std::string("m_Code"));
        pk.pack(-1);
    });
    CKVNetActionConfirm confirm;
    ASSERT_TRUE(KVNetUnpack(onlyCode, confirm));
    EXPECT_EQ(confirm.m_Code, -1);
    EXPECT_EQ(confirm.m_Head, "KVPACKET");
    EXPECT_EQ(confirm.m_Status, 2);
}

TEST(Records, BodiesThatDoNotUnpackLeaveTheInitialValue)
{
    auto map1 = [](const char* key, auto value) {
        return Msgpack([&](auto& pk) {
            pk.pack_map(1);
            pk.pack(std::string(key));
            pk.pack(value);
        });
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> body;
    };
    // Some bodies begin well: 82a6 opens a map and a six-byte string and ends there, and
    // df7fffffff announces 2147483647 entries in five bytes, so a count has to be held against the
    // body's size before it is relied on. 1 << 31 is one above the largest int32_t.
    const Case cases[] = {
        {"empty", {}},
        {"not msgpack", Hex("c1")},
        {"cut short", Hex("82a6")},
        {"not a map", Hex("93010203")},
        {"a string where a number belongs", map1("m_Code", std::string("x"))},
        {"a number above 32 bits", map1("m_Status", int64_t{1} << 31)},
        {"a float where a number belongs", map1("m_Code", 1.5)},
        {"a number where a string belongs", map1("m_Message", 5)},
        // Nested five deep under an unknown key.
        {"too deep", Hex("81a178" "91919191" "9101")},
        // A map announcing more entries than the body has bytes.
        {"map count above the body", Hex("df7fffffff")},
        {"string length above the body", Hex("81a178dbffffffff")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each member starts away from its initial value, so the comparison shows a full reset and
        // not an object left untouched or filled in part.
        CKVNetActionConfirm confirm{"X", -5, "y", 1};
        EXPECT_FALSE(KVNetUnpack(c.body, confirm));
        EXPECT_EQ(confirm, CKVNetActionConfirm());
    }

    CKVNetUpdateSettings settings;
    settings.m_Key = "k";
    EXPECT_FALSE(KVNetUnpack(map1("m_xKey", true), settings));  // a boolean is not the 8-bit number
    EXPECT_EQ(settings, CKVNetUpdateSettings());
    // Nothing is converted or cut to fit: 256 is one above 8 bits, the integer 1 is not a boolean,
    // and -1 does not go into the unsigned version.
    EXPECT_FALSE(KVNetUnpack(map1("m_xKey", 256), settings));
    EXPECT_FALSE(KVNetUnpack(map1("m_PerformDbBackup", 1), settings));
    EXPECT_FALSE(KVNetUnpack(map1("m_AssignedVersion", -1), settings));

    CKVNetDBTableFieldsInfo field{1, "a", "b", 0, "", 0};
    EXPECT_FALSE(KVNetUnpack(Hex("c0"), field));
    EXPECT_EQ(field, CKVNetDBTableFieldsInfo());

    std::vector<int64_t> ids{1, 2};
    // The list announces two entries, and the first is a string. The ids held before are dropped,
    // so the old 1 and 2 cannot be mistaken for the answer.
    EXPECT_FALSE(KVNetUnpackIdList(Hex("92a178"), ids));
    EXPECT_TRUE(ids.empty());
    EXPECT_FALSE(KVNetUnpackIdList(Hex("dd7fffffff"), ids));
    EXPECT_FALSE(KVNetUnpackIdList(Hex("81a17801"), ids));
    int32_t count = 9;
    EXPECT_FALSE(KVNetUnpackCount(Hex("010203"), count));
}

TEST(Records, CommandNamesForTheLog)
{
    // The index is the command number. Number 10 has no name although ReadTableUpdate uses it, and
    // numbers outside the table, such as 12 and -1, give an empty name too rather than a read past
    // its end.
    const char* names[] = {"Echo", "Loggin", "Logout", "UpdateSettings", "DownLoadFilesInfo", "DownLoadFile",
                           "GetServerDBDateTime", "TableInfoNameAndRowCount", "TableInfoIDandLastUpdate",
                           "ReadTableFieldsInfo", "", "LAST"};
    for (int32_t i = 0; i < 12; ++i)
        EXPECT_EQ(KVNetCommandName(i), names[i]) << i;
    EXPECT_EQ(KVNetCommandName(12), "");
    EXPECT_EQ(KVNetCommandName(-1), "");
}
