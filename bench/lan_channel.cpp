// The keyed LAN channel over one 64 MiB body: enciphering with its tag on
// the sending end and checking and deciphering on the receiving end, beside
// the same work done with OpenSSL (EVP AES-256-CTR and SHA3-256, which runs
// the same permutation as our Keccak-256) on the same buffers; and the same
// body through the packet layer over a loopback connection.
// Our block cipher runs on the processor's AES instructions when it has
// them; to see the table code, run with KV_AES_TABLES=1.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "LogSetup.h"
#include "cs/KVNetCipher.h"
#include "cs/KVNetProtocol.h"
#include "cs/KVNetReadWrite.h"
#include "shared/Aes.h"

namespace {

constexpr size_t kSize = CKVNetPacketHead::kMaxPlainLength;

const std::vector<uint8_t>& Plain()
{
    static const std::vector<uint8_t> buf = [] {
        std::vector<uint8_t> v(kSize);
        uint32_t x = 2463534242u;
        for (auto& b : v) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            b = static_cast<uint8_t>(x);
        }
        return v;
    }();
    return buf;
}

const esapi::SecureStringA& Secret()
{
    static const esapi::SecureStringA secret("benchmark-lan-secret");
    return secret;
}

void UseTablesWhenAsked()
{
    if (const char* tables = std::getenv("KV_AES_TABLES"); tables && *tables == '1')
        AesAllowHardware(false);
}

void SetBytes(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_Channel_SealAndOpen(benchmark::State& state)
{
    UseTablesWhenAsked();
    Plain();  // made before the clock runs
    const std::vector<uint8_t> key(32, 7);
    aesobject sender(key, Secret(), eKVNetChannelEnd::Client);
    aesobject receiver(key, Secret(), eKVNetChannelEnd::Server);
    CKVNetPacketHead head;
    CKVNetPacketHead::Make(kSize, true, head);
    std::vector<uint8_t> body;
    body.reserve(kSize + CKVNetPacketHead::kTagSize);
    for (auto _ : state) {
        body.assign(Plain().begin(), Plain().end());
        if (!sender.Encrypt(head, body) || !receiver.Decrypt(head, body))
            state.SkipWithError("the channel refused its own packet");
        benchmark::DoNotOptimize(body.data());
    }
    SetBytes(state);
    state.SetLabel(AesHardwareInUse() ? "AES instructions" : "table code");
}

// The same work with OpenSSL: counter mode in place and a SHA3-256 over a
// key, the packet's prefix and the cipher text, on each end.
void BM_OpenSSL_Ctr_Sha3_SealAndOpen(benchmark::State& state)
{
    Plain();
    const uint8_t key[32] = {7};
    const uint8_t iv[16] = {0, 0, 0, 1};
    const uint8_t prefix[32 + 28] = {9};
    EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    std::vector<uint8_t> body;
    body.reserve(kSize + 32);
    auto ctr = [&](uint8_t* data) {
        int n = 0;
        EVP_EncryptInit_ex(cipher, EVP_aes_256_ctr(), nullptr, key, iv);
        EVP_EncryptUpdate(cipher, data, &n, data, static_cast<int>(kSize));
    };
    auto tag = [&](const uint8_t* data, uint8_t out[32]) {
        unsigned int n = 0;
        EVP_DigestInit_ex(md, EVP_sha3_256(), nullptr);
        EVP_DigestUpdate(md, prefix, sizeof prefix);
        EVP_DigestUpdate(md, data, kSize);
        EVP_DigestFinal_ex(md, out, &n);
    };
    for (auto _ : state) {
        body.assign(Plain().begin(), Plain().end());
        uint8_t sent[32], checked[32];
        ctr(body.data());
        tag(body.data(), sent);
        body.insert(body.end(), sent, sent + 32);
        tag(body.data(), checked);
        if (std::memcmp(sent, checked, 32) != 0)
            state.SkipWithError("tag mismatch");
        body.resize(kSize);
        ctr(body.data());
        benchmark::DoNotOptimize(body.data());
    }
    EVP_MD_CTX_free(md);
    EVP_CIPHER_CTX_free(cipher);
    SetBytes(state);
}

// One 64 MiB keyed packet from a client's packet layer to a server
// session's over 127.0.0.1.
void BM_Channel_PacketOverLoopback(benchmark::State& state)
{
    UseTablesWhenAsked();
    kv::SilenceLogging();
    Plain();
    asio::io_context acceptContext, clientContext, serverContext;
    asio::ip::tcp::acceptor acceptor(acceptContext, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    asio::ip::tcp::socket clientSocket(clientContext), serverSocket(serverContext);
    clientSocket.connect(acceptor.local_endpoint());
    acceptor.accept(serverSocket);
    const std::vector<uint8_t> key(32, 7);
    CKVNetReadWrite client, server;
    client.SetSocket(&clientSocket);
    server.SetSocket(&serverSocket);
    client.SetCipher(std::make_shared<aesobject>(key, Secret(), eKVNetChannelEnd::Client));
    client.SetEncrypted(true);
    server.SetCipher(std::make_shared<aesobject>(key, Secret(), eKVNetChannelEnd::Server));
    server.SetEncrypted(true);
    for (auto _ : state) {
        std::vector<uint8_t> received;
        std::thread reader([&] { server.ReadPacketTimer(received); });
        const bool written = client.WritePacket(Plain());
        reader.join();
        if (!written || received.size() != kSize)
            state.SkipWithError("the packet did not arrive");
    }
    SetBytes(state);
}

}  // namespace

BENCHMARK(BM_Channel_SealAndOpen)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_OpenSSL_Ctr_Sha3_SealAndOpen)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_Channel_PacketOverLoopback)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

BENCHMARK_MAIN();
