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
    // blob) in a transaction of its own that waits while another connection
    // holds the database, or inside the caller's transaction; then clears the
    // store's modified flag. A failure is logged with an Error line and gives
    // false; the table keeps the previous blob. False without a store or
    // database.
    bool SaveToDB();
    // Only the write of the blob, for a caller that stores it together with
    // other parts in its own transaction and clears the modified flag once
    // that is committed. Database errors pass to the caller.
    void WriteToDB();

    CKVSecretStore* GetStore() const { return m_store; }

private:
    CKVSecretStore* m_store;
};
