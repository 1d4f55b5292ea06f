#include "KVCryptoStorage.h"

#include "KVSecretStore.h"
#include "SQLiteCpp/SQLiteCpp.h"

void CCryptoStorage::LoadFromDB()
{
    if (!m_store || !g_pDataBase)
        return;
    try {
        if (!g_pDataBase->IsTableExist("CryptoStorage"))
            return;
        SQLite::Statement query(*g_pDataBase, "select * from CryptoStorage where id=0;");
        if (!query.executeStep())
            return;
        const SQLite::Column data = query.getColumn("Data");
        const auto* bytes = static_cast<const uint8_t*>(data.getBlob());
        const int size = data.getBytes();
        m_store->Unlock();
        if (m_store->LoadFromBlob(bytes, size > 0 ? static_cast<uint64_t>(size) : 0) == CKVSecretStore::kLoadOk)
            m_store->Lock();
    } catch (const SQLite::ExceptionThrow&) {
        // The store stays as it is; the user enters the settings again.
    }
}

void CCryptoStorage::SaveToDB()
{
    if (!m_store || !g_pDataBase)
        return;
    try {
        const kv::platform::ZeroingBytes blob = m_store->GetBlob();
        SQLite::Statement insert(*g_pDataBase, "INSERT OR REPLACE INTO `CryptoStorage` (ID, Data) values (:Id, :Data);");
        insert.bind(":Id", 0);
        // An empty store writes an empty blob, not NULL.
        static const uint8_t kNothing = 0;
        insert.bind(":Data", blob.empty() ? static_cast<const void*>(&kNothing) : blob.data(), static_cast<int>(blob.size()));
        insert.exec();
        m_store->ResetModified();
    } catch (const SQLite::ExceptionThrow&) {
        // A failed save leaves the previous blob in the table.
    }
}
