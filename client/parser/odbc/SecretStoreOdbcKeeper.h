// The program's secret store as the keeper of ODBC passwords.
#pragma once

#include "parser/odbc/OdbcSecrets.h"

class CKVSecretStore;

class CSecretStoreOdbcKeeper : public IOdbcSecretKeeper {
public:
    explicit CSecretStoreOdbcKeeper(CKVSecretStore* store) : m_store(store) {}

    // Writes only a changed value, so saving a loader again does not mark
    // the store modified.
    void PutSecret(const std::string& name, const std::string& value) override;
    bool GetSecret(const std::string& name, std::string& value) override;

private:
    CKVSecretStore* m_store;
};
