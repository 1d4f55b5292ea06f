// A throw-away certificate authority and a server certificate for
// "localhost" and 127.0.0.1, written as PEM files into a folder.
#pragma once

#include <filesystem>

namespace kv::fakes {

struct TestPki {
    std::filesystem::path caCert;
    std::filesystem::path serverCert;
    std::filesystem::path serverKey;
};

// Makes EC P-256 keys and certificates valid for a day; throws on failure.
// An authority of another name is one nobody else trusts (a client that
// trusts the default one still finds no issuer for its certificates).
TestPki MakeTestPki(const std::filesystem::path& folder, const char* caName = "Kolvane Test CA");
// The files MakeTestPki writes into the folder.
TestPki TestPkiFiles(const std::filesystem::path& folder);

}  // namespace kv::fakes
