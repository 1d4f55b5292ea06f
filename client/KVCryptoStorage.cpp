/*
 * Moves the secret store's blob between memory and the row with id 0 of CryptoStorage. WriteToDB
 * only inserts and lets errors escape, so a caller can run it within its own transaction; SaveToDB
 * adds the transaction and turns exceptions into false.
 */
#include "KVCryptoStorage.h"

#include <exception>

#include "KVSecretStore.h"
#include "KVStoreHelpers.h"
#include "Logger.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "shared/TextConv.h"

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
        // The bytes belong to the statement's current row, so they must be used before query steps
        // again or is destroyed.
        const auto* bytes = static_cast<const uint8_t*>(data.getBlob());
        const int size = data.getBytes();
        // A missing table or row has returned before this point with the store untouched. Lock
        // follows only on kLoadOk, so a refused blob leaves the store unlocked.
        m_store->Unlock();
        if (m_store->LoadFromBlob(bytes, size > 0 ? static_cast<uint64_t>(size) : 0) == CKVSecretStore::kLoadOk)
            m_store->Lock();
    } catch (const SQLite::ExceptionThrow&) {
        // The store stays as it is; the user enters the settings again.
    }
}

void CCryptoStorage::WriteToDB()
{
    if (!m_store)
        return;
    if (!g_pDataBase)
        SQLite::Raise("No database.");
    const kv::platform::ZeroingBytes blob = m_store->GetBlob();
    SQLite::Statement insert(*g_pDataBase, "INSERT OR REPLACE INTO `CryptoStorage` (ID, Data) values (:Id, :Data);");
    insert.bind(":Id", 0);
    // An empty store writes an empty blob, not NULL.
    static const uint8_t kNothing = 0;
    insert.bind(":Data", blob.empty() ? static_cast<const void*>(&kNothing) : blob.data(), static_cast<int>(blob.size()));
    insert.exec();
}

bool CCryptoStorage::SaveToDB()
{
    if (!m_store || !g_pDataBase)
        return false;
    try {
        CStoreWrite write(*g_pDataBase);
        WriteToDB();
        write.commit();
        // Reached only after the commit, so a failed save does not reset the modified state.
        m_store->ResetModified();
        return true;
    } catch (const SQLite::ExceptionThrow&) {
        // The wrapper has logged the cause.
    } catch (const std::exception& error) {
        CLogger::Error(error.what());
    }
    CLogger::Error(Utf8ToAnsi("Хранилище секретов не сохранено в базе данных."));
    return false;
}
