// The portions of an upload kept aside between the checking read of a source
// that is read only once (a query) and their posting: a private file (0600)
// on disk in the upload folder under the data folder (made private with
// PrepareUploadFolder; never $TMPDIR, which may be memory), taken out of its folder as
// soon as it is made, so that nothing of it stays behind however the upload
// ends.
#pragma once

#include <cstdint>
#include <string>

class CUploadSpool {
public:
    CUploadSpool() = default;
    ~CUploadSpool();
    CUploadSpool(const CUploadSpool&) = delete;
    CUploadSpool& operator=(const CUploadSpool&) = delete;

    // Each false comes with the error's text (Russian) in `error`. The
    // folder is made ready by PrepareUploadFolder (rest/UploadFolder.h).
    bool Open(const std::wstring& folder, std::wstring& error);
    // Adds a portion: its body and its count of rows.
    bool Append(const std::string& body, int64_t rows, std::wstring& error);
    // Back to the first portion.
    bool Rewind(std::wstring& error);
    // The next portion; false at the end (error empty) or on a read error.
    bool Next(std::string& body, int64_t& rows, std::wstring& error);

    // Bytes written so far.
    uint64_t Size() const { return m_size; }
    // The bytes a portion of `bodyBytes` takes in the file.
    static uint64_t PortionBytes(size_t bodyBytes);
    // The system's error code of the last failure (0: none).
    int ErrorCode() const { return m_error; }

private:
    bool Fail(int code, std::wstring& error);

    int m_fd = -1;
    std::string m_folder;
    // Bytes written; a read never goes past them.
    uint64_t m_size = 0;
    uint64_t m_readAt = 0;
    int m_error = 0;
};
