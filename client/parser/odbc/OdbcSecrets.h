// Passwords of ODBC connection strings are never stored with a loader
// scheme: the stored connection string carries a reference in place of each
// password, and the password itself goes to a keeper (the program's secret
// store). A scheme exported to a file therefore holds no password either.
#pragma once

#include <string>

class IOdbcSecretKeeper {
public:
    virtual ~IOdbcSecretKeeper() = default;
    virtual void PutSecret(const std::string& name, const std::string& value) = 0;
    // False when nothing is kept under the name.
    virtual bool GetSecret(const std::string& name, std::string& value) = 0;
};

// The process-wide keeper (not owned); null: none, and passwords are then
// dropped when a connection string is stored.
void SetOdbcSecretKeeper(IOdbcSecretKeeper* keeper);
IOdbcSecretKeeper* GetOdbcSecretKeeper();

// The connection string as stored: every password attribute's value becomes
// "{KvSecret:<name>}" and the password goes to the keeper under <name>.
// Attributes that already hold a reference stay as they are.
std::string HideConnectionSecrets(const std::string& connect, IOdbcSecretKeeper* keeper);
// The stored form back with the keeper's passwords in place of the
// references; a reference the keeper does not know stays.
std::string RevealConnectionSecrets(const std::string& stored, IOdbcSecretKeeper* keeper);
// The connection string holds a password in the clear.
bool HasClearPassword(const std::string& connect);
