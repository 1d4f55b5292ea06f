/*
 * Creates a certificate authority and a server certificate signed by it, and writes both as PEM
 * files together with the server's key. MakeTestPki makes the keys and certificates in memory
 * first and then writes the files whose paths TestPkiFiles names, so other code can find them from
 * the folder alone. Failed checks throw through Check. The authority's key is not written out, so
 * nothing more can be signed with it once MakeTestPki returns.
 */
#include "fakes/TestPki.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "shared/PrivateFiles.h"
#include "shared/TextConv.h"

namespace kv::fakes {

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

void Check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test PKI: ") + what);
}

KeyPtr NewKey()
{
    KeyPtr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    Check(key != nullptr, "key");
    return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    Check(ext != nullptr, "extension");
    // X509_add_ext stores a copy, so the extension is still ours to free; -1 puts it at the end.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// With no issuer and no issuer key the certificate is signed with its own key, as the authority's
// is.
CertPtr NewCert(EVP_PKEY* key, const char* commonName, long serial, X509* issuer, EVP_PKEY* issuerKey, bool ca)
{
    CertPtr cert(X509_new(), X509_free);
    // The field counts from zero: 2 means version 3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from an hour ago until a day from now, so files kept longer than 86400 seconds are
    // refused as expired.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509* signer = issuer ? issuer : cert.get();
    // For a self-signed certificate this copies its own subject, which must therefore be filled in
    // before.
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (ca) {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
        AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    // Signed last, since the signature covers all fields and extensions. X509_sign returns the
    // signature's length, hence the test for more than 0.
    Check(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "sign");
    return cert;
}

void WriteCert(const std::filesystem::path& file, X509* cert)
{
    FILE* f = std::fopen(file.c_str(), "wb");
    Check(f != nullptr, "open");
    // The result is kept so that the file is closed before Check can throw.
    const bool ok = PEM_write_X509(f, cert) == 1;
    std::fclose(f);
    Check(ok, "write certificate");
}

void WriteKey(const std::filesystem::path& file, EVP_PKEY* key)
{
    // The private key is readable by its owner only, also over a file an
    // earlier run left with other modes.
    const std::wstring path = Utf8ToWide(file.string());
    // Done before a byte of the key is written; the "wb" below then empties the existing file and
    // leaves its mode alone.
    Check(CreatePrivateFile(path) && MakePrivate(path).kind != PrivateModeResult::Failed, "make the key private");
    FILE* f = std::fopen(file.c_str(), "wb");
    Check(f != nullptr, "open");
    // No cipher is given, so the key is stored unencrypted and loads without a passphrase.
    const bool ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(f);
    Check(ok, "write key");
}

}  // namespace

// Only joins paths; it neither creates the files nor checks that they exist.
TestPki TestPkiFiles(const std::filesystem::path& folder)
{
    return TestPki{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
}

// The folder must exist, as fopen creates no directories. The two certificates share an issuer and
// so need different serial numbers, here 1 and 2.
TestPki MakeTestPki(const std::filesystem::path& folder, const char* caName)
{
    KeyPtr caKey = NewKey();
    CertPtr ca = NewCert(caKey.get(), caName, 1, nullptr, nullptr, true);
    KeyPtr serverKey = NewKey();
    CertPtr server = NewCert(serverKey.get(), "localhost", 2, ca.get(), caKey.get(), false);
    const TestPki pki = TestPkiFiles(folder);
    WriteCert(pki.caCert, ca.get());
    WriteCert(pki.serverCert, server.get());
    WriteKey(pki.serverKey, serverKey.get());
    return pki;
}

}  // namespace kv::fakes
