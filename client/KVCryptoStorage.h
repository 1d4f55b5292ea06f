// Saves a secret store's blob in row 0 of the table CryptoStorage and loads
// it back. The holder does not own the store.
#pragma once

class CKVSecretStore;

class CCryptoStorage {
public:
    explicit CCryptoStorage(CKVSecretStore* store) : m_store(store) {}

    // Loads row 0 into the store; a successful load leaves the store locked.
    // Database errors are dropped, nothing is reported.
    void LoadFromDB();
    // Writes the store's blob into row 0 (an empty store writes an empty
    // blob). Database errors are dropped.
    void SaveToDB();

    CKVSecretStore* GetStore() const { return m_store; }

private:
    CKVSecretStore* m_store;
};
