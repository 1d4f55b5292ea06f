// The resource archive Resources.dat beside the program: SQL scripts, JSON
// schemes, grid descriptions, fonts, texts and documents by entry name.
//
// Entry names are narrow text in the ANSI code page, written with or
// without a leading '/'. The archive stores them in code page 866. Text
// entries are stored in the ANSI code page. Protected entries are opened
// with the archive password, a setting whose default the build supplies.
// One reader is shared by every thread; reads are serialised.
#pragma once

#include <zip.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shared/FileReplacement.h"

class CKVResourceDataWorker {
public:
    // The password the shipped archive is built with.
    static std::string DefaultPassword();

    // Opens <program folder>/Resources.dat (the folder of the running
    // executable when none is given). A missing or unreadable archive is
    // shown to the user and ends the process with exit code 2.
    explicit CKVResourceDataWorker(const std::string& password = DefaultPassword(),
                                   const std::wstring& programFolder = {});
    ~CKVResourceDataWorker();
    CKVResourceDataWorker(const CKVResourceDataWorker&) = delete;
    CKVResourceDataWorker& operator=(const CKVResourceDataWorker&) = delete;

    // The whole uncompressed entry in a new array the caller frees with
    // delete[]; false when the entry is missing or cannot be read.
    bool ReadEntry(uint8_t*& data, int32_t& size, const std::string& name);
    // The entry's bytes as they are; false (output untouched) when missing.
    bool GetText(std::string& text, const std::string& name);
    // The entry read as text in the ANSI code page.
    bool GetWText(std::wstring& text, const std::wstring& name);
    // A new vector owned by the caller; null when missing.
    std::vector<uint8_t>* GetData(const std::wstring& name);
    std::vector<uint8_t>* GetDataA(const std::string& name);

    const std::wstring& GetFullFileName() const { return m_fullFileName; }
    const std::wstring& GetFileName() const { return m_fileName; }

private:
    bool ReadRaw(std::vector<uint8_t>& data, const std::string& name);
    // Opens the archive again from the same file (false when it cannot).
    bool Reopen();

    std::mutex m_lock;
    kv::files::UniqueFd m_file;  // the archive as opened first: reopened from it, never by name
    std::shared_ptr<zip_t> m_archive;
    std::map<std::string, zip_uint64_t> m_entries;  // raw (code page 866) name -> index
    std::wstring m_fullFileName;
    std::wstring m_fileName;
    std::string m_password;
};
