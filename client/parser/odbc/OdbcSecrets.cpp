/*
 * Swaps the passwords inside ODBC connection strings for references and back again. Both
 * directions split the string into attributes with offsets and edit a copy of the text in place,
 * so everything but the password values keeps its spelling. Hiding derives an entry name and hands
 * the password to a keeper; revealing takes the name out of the reference and asks the keeper for
 * it.
 */
#include "parser/odbc/OdbcSecrets.h"

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "parser/odbc/ConnectionString.h"

namespace {

// Atomic for the pointer alone: whoever sets a keeper has to keep it alive until another or null
// is set.
std::atomic<IOdbcSecretKeeper*> g_keeper{nullptr};

constexpr const char* kReferencePrefix = "KvSecret:";

// Matches the prefix at position 0 only. It relies on the split giving values without their outer
// braces, since references are written as "{KvSecret:...}".
bool IsReference(const std::string& value)
{
    return value.rfind(kReferencePrefix, 0) == 0;
}

// FNV-1a, 64 bits: a stable name for the entry of one connection string.
std::string NameOf(const std::string& text, size_t index)
{
    uint64_t h = 0xcbf29ce484222325ULL;
    // Unsigned, so that bytes from 0x80 up are not sign-extended into the hash.
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    char name[48];
    std::snprintf(name, sizeof(name), "ODBC-%016llx-%zu", static_cast<unsigned long long>(h), index);
    return name;
}

// The value as written in a connection string: in braces only when it
// needs them.
std::string Braced(const std::string& value)
{
    const bool plain = !value.empty() && value.find_first_of(";{}") == std::string::npos && value.front() != ' ' &&
                       value.back() != ' ';
    if (plain)
        return value;
    std::string out = "{";
    for (char c : value) {
        out += c;
        if (c == '}')
            out += '}';
    }
    return out + "}";
}

}  // namespace

void SetOdbcSecretKeeper(IOdbcSecretKeeper* keeper)
{
    g_keeper = keeper;
}

IOdbcSecretKeeper* GetOdbcSecretKeeper()
{
    return g_keeper;
}

bool HasClearPassword(const std::string& connect)
{
    for (const auto& a : kv::odbc::SplitConnectionString(connect))
        if (kv::odbc::IsPasswordKey(a.key) && !a.value.empty() && !IsReference(a.value))
            return true;
    return false;
}

std::string HideConnectionSecrets(const std::string& connect, IOdbcSecretKeeper* keeper)
{
    const auto attributes = kv::odbc::SplitConnectionString(connect);
    // The name depends on the string without its passwords, so saving the
    // same loader again reuses its entry.
    std::string redacted = connect;
    std::vector<size_t> secrets;
    // Walking backwards keeps the offsets of the earlier attributes valid while later values are
    // cut out, and leaves the indexes in descending order for the second loop.
    for (size_t i = attributes.size(); i-- > 0;) {
        const auto& a = attributes[i];
        if (kv::odbc::IsPasswordKey(a.key) && !a.value.empty() && !IsReference(a.value)) {
            redacted.replace(a.valueBegin, a.valueEnd - a.valueBegin, "");
            secrets.push_back(i);
        }
    }
    if (secrets.empty())
        return connect;
    std::string out = connect;
    for (size_t i : secrets) {  // from the back, so the offsets hold
        const auto& a = attributes[i];
        // With UID=u;PWD=abc the hash is taken over "UID=u;PWD=", so a new password overwrites the
        // same entry, while a change to another attribute gives a new name. The index keeps two
        // passwords of one string apart.
        const std::string name = NameOf(redacted, i);
        if (keeper)
            keeper->PutSecret(name, a.value);
        std::string reference(1, '{');
        reference += kReferencePrefix;
        reference += name;
        reference += '}';
        out.replace(a.valueBegin, a.valueEnd - a.valueBegin, reference);
    }
    return out;
}

std::string RevealConnectionSecrets(const std::string& stored, IOdbcSecretKeeper* keeper)
{
    if (!keeper)
        return stored;
    const auto attributes = kv::odbc::SplitConnectionString(stored);
    std::string out = stored;
    // Replacements differ in length from the references, so this too runs from the back.
    for (size_t i = attributes.size(); i-- > 0;) {
        const auto& a = attributes[i];
        if (!kv::odbc::IsPasswordKey(a.key) || !IsReference(a.value))
            continue;
        std::string password;
        if (keeper->GetSecret(a.value.substr(std::char_traits<char>::length(kReferencePrefix)), password))
            out.replace(a.valueBegin, a.valueEnd - a.valueBegin, Braced(password));
    }
    return out;
}
