// The records against an independent implementation: a Python peer that
// decodes them with python3-msgpack and encodes them with its own encoder.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "LanTestSupport.h"
#include "cs/KVNetDBTableRow.h"
#include "cs/KVNetReadWrite.h"
#include "shared/TextConv.h"

using namespace kv::test;

namespace {

// The path is taken from the parent of the data folder: a data folder /t/data gives
// /t/client/cs/lan_reference_peer.py. A trailing slash in KV_TEST_DATA_DIR would leave "data" in
// the path.
const std::string kPeerScript =
    (std::filesystem::path(KV_TEST_DATA_DIR).parent_path() / "client" / "cs" / "lan_reference_peer.py").string();

// The kind travels as a packet of its own ahead of the body; the same names select the branch in
// Repack.
struct Case {
    std::string kind;
    std::vector<uint8_t> body;
};

std::vector<uint8_t> ExampleRow()
{
    CKVNetDBTableRow row;
    // The cell joins the row before its value is set; the shared pointer handed back lets the
    // caller fill it in place. The column count follows the cell list on each call, so it is right
    // by the time the row is packed.
    auto add = [&row](const char* name) {
        auto cell = std::make_shared<CKVNetDBTableRowData>();
        cell->name = name;
        row.cells.push_back(cell);
        row.columnCount = static_cast<int32_t>(row.cells.size());
        return cell;
    };
    add("id")->SetInt64(INT64_MAX);
    add("Name")->SetText(L"Пенталгин «Экстра» \U0001F48A");
    add("Empty")->SetText(L"");
    add("Price")->SetDouble(1e-300);
    // A double without a fraction: both encoders must agree on the type it travels as, not just on
    // its value.
    add("Whole")->SetDouble(12.0);
    // 35000 bytes: too long for a one-byte length, within a two-byte one.
    const std::vector<uint8_t> picture(70000 / 2, 0xAB);
    add("Picture")->SetBlob(picture.data(), picture.size());
    add("Nothing")->SetNull();
    // Only the kind is set, so a typed cell without a value is packed beside the one SetNull made.
    add("Stamp")->kind = CKVNetDBTableRowData::Integer;  // nil
    return row.Pack();
}

// Many values sit where MessagePack's shortest form changes size: 127 fits one byte and 128 takes
// two, as do -32 and -33, while -129 is the first value too low for a signed byte.
std::vector<Case> OurCases()
{
    const std::string cyrillic = WideToAnsi(L"Ёлки-палки, файл обновления");
    return {
        {"CKVNetPacketCommand", KVNetPack(CKVNetPacketCommand{g_KVNetPacketMagic, 3})},
        {"CKVNetPacketCommand", KVNetPack(CKVNetPacketCommand{g_KVNetPacketMagic, -129})},
        {"CKVNetActionConfirm", KVNetPack(CKVNetActionConfirm())},
        {"CKVNetActionConfirm",
         KVNetPack(CKVNetActionConfirm{g_KVNetPacketMagic, -1, KVNetNoLoginText(), CKVNetActionConfirm::Refused})},
        {"CKVNetActionConfirm", KVNetPack(CKVNetActionConfirm{"KVPACKET", -2, KVNetHeadErrorText(), 1})},
        {"CKVNetUpdateSettings", KVNetPack(CKVNetUpdateSettings{0x0003003E00000001ULL, 1504828800, false, "", 1, "x"})},
        {"CKVNetUpdateSettings",
         KVNetPack(CKVNetUpdateSettings{~0ULL, INT64_MIN, true, std::string(255, 'k'), 255, cyrillic})},
        {"CKVNetFileRequest", KVNetPack(CKVNetFileRequest{cyrillic, 65536})},
        {"CKVNetFileInfo", KVNetPack(CKVNetFileInfo{"Kolvane", "0123456789abcdef0123456789abcdef", 1u << 31, -1})},
        {"CKVNetDateTime", KVNetPack(CKVNetDateTime{1ULL << 32})},
        {"CKVNetTableInfo", KVNetPack(CKVNetTableInfo{std::string(65000, 't'), 0})},
        {"CKVNetDBTableIDandLastUpdate", KVNetPack(CKVNetDBTableIDandLastUpdate{255, 256})},
        {"CKVNetDBTableFieldsInfo", KVNetPack(CKVNetDBTableFieldsInfo())},
        {"CKVNetDBTableFieldsInfo", KVNetPack(CKVNetDBTableFieldsInfo{3, "Note", "text", 0, "NULL", 0})},
        {"CKVNetTableUpdate", KVNetPack(CKVNetTableUpdate{INT32_MIN, 33})},
        {"IdList", KVNetPackIdList({0, 127, 128, -32, -33, 65536, INT64_MIN})},
        {"Count", KVNetPackCount(INT32_MIN)},
        {"Row", ExampleRow()},
    };
}

// Unpacks a body of the peer's and packs it again; "ERR" when it does not
// unpack.
std::vector<uint8_t> Repack(const std::string& kind, const std::vector<uint8_t>& body)
{
    // The argument only carries the record type and is overwritten by unpacking; the body is the
    // one of the current call.
    auto record = [&body](auto value) {
        return KVNetUnpack(body, value) ? KVNetPack(value) : Bytes("ERR");
    };
    // The map is built once and outlives the call, so its entries take the record helper as a
    // parameter. Capturing it would tie them to the first call's body.
    static const std::map<std::string, std::function<std::vector<uint8_t>(decltype(record)&)>> kinds = {
        {"CKVNetPacketCommand", [](auto& r) { return r(CKVNetPacketCommand()); }},
        {"CKVNetActionConfirm", [](auto& r) { return r(CKVNetActionConfirm()); }},
        {"CKVNetUpdateSettings", [](auto& r) { return r(CKVNetUpdateSettings()); }},
        {"CKVNetFileRequest", [](auto& r) { return r(CKVNetFileRequest()); }},
        {"CKVNetFileInfo", [](auto& r) { return r(CKVNetFileInfo()); }},
        {"CKVNetDateTime", [](auto& r) { return r(CKVNetDateTime()); }},
        {"CKVNetTableInfo", [](auto& r) { return r(CKVNetTableInfo()); }},
        {"CKVNetDBTableIDandLastUpdate", [](auto& r) { return r(CKVNetDBTableIDandLastUpdate()); }},
        {"CKVNetDBTableFieldsInfo", [](auto& r) { return r(CKVNetDBTableFieldsInfo()); }},
        {"CKVNetTableUpdate", [](auto& r) { return r(CKVNetTableUpdate()); }},
    };
    const auto found = kinds.find(kind);
    if (found != kinds.end())
        return found->second(record);
    if (kind == "IdList") {
        std::vector<int64_t> ids;
        return KVNetUnpackIdList(body, ids) ? KVNetPackIdList(ids) : Bytes("ERR");
    }
    if (kind == "Count") {
        int32_t count = 0;
        return KVNetUnpackCount(body, count) ? KVNetPackCount(count) : Bytes("ERR");
    }
    if (kind == "Row") {
        CKVNetDBTableRow row;
        return CKVNetDBTableRow::Unpack(body, row) ? row.Pack() : Bytes("ERR");
    }
    // Even an unknown kind is answered, because the peer is owed one reply for each pair it sends.
    return Bytes("ERR unknown kind");
}

}  // namespace

TEST(LanReferencePeer, RecordsAgreeByteForByteBothWays)
{
    asio::io_context context;
    // Port 0 lets the system pick a free port. The acceptor listens before the peer is started, so
    // the peer can connect at once.
    asio::ip::tcp::acceptor acceptor(context, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    // Error output is merged into the pipe, so a Python traceback shows up in the failure message.
    const std::string command =
        "/usr/bin/python3 '" + kPeerScript + "' " + std::to_string(acceptor.local_endpoint().port()) + " 2>&1";
    FILE* peerOutput = popen(command.c_str(), "r");
    ASSERT_NE(peerOutput, nullptr);

    pollfd waiting{acceptor.native_handle(), POLLIN, 0};
    // A plain accept would block forever if the script failed to start; the poll gives up after 30
    // seconds.
    ASSERT_EQ(::poll(&waiting, 1, 30000), 1) << "the peer did not connect";
    asio::ip::tcp::socket socket(context);
    acceptor.accept(socket);
    CKVNetReadWrite channel;
    channel.SetSocket(&socket);
    channel.SetReadTimeout(30);

    // Ours, decoded and encoded again by the peer.
    for (const Case& c : OurCases()) {
        SCOPED_TRACE(c.kind);
        ASSERT_TRUE(channel.WritePacket(Bytes(c.kind)));
        ASSERT_TRUE(channel.WritePacket(c.body));
        std::vector<uint8_t> back;
        ASSERT_TRUE(channel.ReadPacket(back));
        // A mismatch is recorded and the next case still runs, whereas a failed read or write ends
        // the test, as the two sides would no longer be in step.
        EXPECT_EQ(BytesToString(back), BytesToString(c.body));
    }
    // Sent where a kind is expected, this ends our half and turns the exchange round.
    ASSERT_TRUE(channel.WritePacket(Bytes("END")));

    // The peer's, unpacked and packed again here.
    int theirs = 0;
    for (;;) {
        std::vector<uint8_t> kind, body;
        ASSERT_TRUE(channel.ReadPacket(kind));
        // The end mark is looked for only in the place of a kind, so a body with the same bytes is
        // not taken for it.
        if (BytesToString(kind) == "END")
            break;
        ASSERT_TRUE(channel.ReadPacket(body));
        ASSERT_TRUE(channel.WritePacket(Repack(BytesToString(kind), body)));
        ++theirs;
    }
    // Keeps the test from passing when the peer ends its half early with few or no cases.
    EXPECT_GE(theirs, 30);

    std::string output;
    char buffer[512];
    // Reads until the peer closes its output, before pclose waits for the process to end.
    while (fgets(buffer, sizeof buffer, peerOutput))
        output += buffer;
    const int status = pclose(peerOutput);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("0 disagreements"), std::string::npos) << output;
}
