// Helpers of the tests of the file replacement: an update item that matches
// given bytes, and a writer that fails part way.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>

#include "service/UpdateInstaller.h"
#include "shared/MD5.h"

namespace kv::test {

inline std::string Md5Of(const std::string& bytes)
{
    CMD5 md5;
    md5.Add(bytes.data(), bytes.size());
    return md5.GetHash();
}

// An item to update whose hash and size are those of the bytes.
inline CKVUpdateFileItem ItemFor(const std::string& name, const std::string& bytes, int64_t modified = 1700000000,
                                 bool isUpdate = true)
{
    CKVUpdateFileItem item;
    item.FileName = name;
    item.MD5 = Md5Of(bytes);
    item.SizeByte = static_cast<int64_t>(bytes.size());
    item.Modified = modified;
    item.isUpdate = isUpdate;
    return item;
}

// Fails the n-th write with "no space left", half of it written first.
class FailingWriter : public IUpdateFileWriter {
public:
    explicit FailingWriter(int failAt) : m_FailAt(failAt) {}
    bool WriteAll(int fd, const uint8_t* data, size_t size) override
    {
        if (++m_Calls == m_FailAt) {
            IUpdateFileWriter::WriteAll(fd, data, size / 2);
            errno = ENOSPC;
            return false;
        }
        return IUpdateFileWriter::WriteAll(fd, data, size);
    }

private:
    int m_FailAt;
    int m_Calls = 0;
};

}  // namespace kv::test
