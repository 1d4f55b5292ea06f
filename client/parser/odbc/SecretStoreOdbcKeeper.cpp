/*
 * Adapts the secret store to the keeper interface, copying names and values into the store's own
 * string type and back; without a store, writes do nothing and look-ups fail.
 */
#include "parser/odbc/SecretStoreOdbcKeeper.h"

#include "KVSecretStore.h"

void CSecretStoreOdbcKeeper::PutSecret(const std::string& name, const std::string& value)
{
    if (!m_store)
        return;
    const esapi::SecureStringA key(name.begin(), name.end());
    const esapi::SecureStringA secret(value.begin(), value.end());
    if (m_store->Find(key) >= 0 && m_store->GetString(key) == secret)
        return;
    m_store->SetString(key, secret);
}

bool CSecretStoreOdbcKeeper::GetSecret(const std::string& name, std::string& value)
{
    if (!m_store)
        return false;
    const esapi::SecureStringA key(name.begin(), name.end());
    // A negative index means there is no such entry. The output stays untouched then, and the
    // caller leaves the reference in place.
    if (m_store->Find(key) < 0)
        return false;
    const esapi::SecureStringA secret = m_store->GetString(key);
    value.assign(secret.begin(), secret.end());
    return true;
}
