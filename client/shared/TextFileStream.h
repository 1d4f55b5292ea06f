// Byte streams with separate input and output interfaces, a buffered file
// stream, and a reader of text lines over it that knows code pages, UTF
// byte-order marks and several line terminators.
//
// The delimited-text loader opens its source through CTextFileStream and
// reads line after line:
//
//     CTextFileStream text(path, 2, 1251);
//     while (!text.IsEOF()) {
//         std::string line = text.ReadLineA();
//         ...
//     }
//     if (text.HasFailed()) ...   // a read error ended the loop, not the end
//
// Sizes and positions are 64-bit; -1 marks a failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Error code of an operation on a stream that is not open (or already open
// for Open), as the Windows code ERROR_INVALID_HANDLE_STATE.
constexpr int32_t kStreamErrorNotOpen = 1609;

class CBaseStream {
public:
    enum eSeekOrigin { SeekBegin = 0, SeekCurrent = 1, SeekEnd = 2 };

    virtual ~CBaseStream() = default;
    virtual uint32_t GetCapabilities() { return 0; }
    virtual bool IsOpen() { return true; }
    // False when data written to the stream could not be stored.
    virtual bool Close() { return true; }
    virtual bool GetName(std::wstring& /*name*/) { return false; }
    virtual int32_t GetLastError() { return 0; }
    virtual int64_t GetSize() { return -1; }
    virtual int64_t Tell() { return -1; }
    virtual int64_t Seek(int64_t /*offset*/, eSeekOrigin /*origin*/) { return -1; }
};

class CInputStream : public virtual CBaseStream {
public:
    virtual bool IsEOF() = 0;
    virtual bool ReadByte(uint8_t& byte) = 0;
    // Reads up to count bytes; the number read.
    virtual int64_t Read(void* data, int64_t count);
};

class COutputStream : public virtual CBaseStream {
public:
    virtual int64_t SetSize(int64_t /*size*/) { return -1; }
    // Writes the byte value count times; the number written.
    virtual int64_t Fill(uint8_t value, int64_t count);
    virtual bool WriteByte(uint8_t byte) = 0;
    virtual int64_t Write(const void* data, int64_t count);
    // Copies the rest of another stream; the number of bytes written.
    virtual int64_t WriteFrom(CInputStream& input);
};

class CStream : public CInputStream, public COutputStream {};

// A buffered file. Open never creates a file; a file opened by Open is read
// only, so writes to it fail (EBADF); OpenForWriting opens for reading and
// writing. Writes are buffered: a write that cannot be stored when the buffer
// goes to the file (a full disk) fails the stream's writing, and Close (or
// the Seek, Read or SetSize that wrote the buffer) reports it.
class CFileStream : public CStream {
public:
    static constexpr size_t kBufferSize = 64 * 1024;

    CFileStream();
    ~CFileStream() override;
    CFileStream(const CFileStream&) = delete;
    CFileStream& operator=(const CFileStream&) = delete;

    // Opens an existing file for reading; false (and the error) when already
    // open, missing or unreadable.
    bool Open(const std::wstring& path);
    // Opens for reading and writing, creating the file when it is missing.
    bool OpenForWriting(const std::wstring& path);

    uint32_t GetCapabilities() override { return 255; }
    bool IsOpen() override { return m_fd >= 0; }
    // Writes what is buffered and closes; false (GetLastError holds the
    // system's error number) when that write or the closing failed, or when
    // an earlier write to the file failed since the stream was opened.
    bool Close() override;
    bool GetName(std::wstring& name) override;
    // 0, kStreamErrorNotOpen, or the system's error number of the last
    // failed read, write or positioning.
    int32_t GetLastError() override { return m_lastError; }
    int64_t GetSize() override;
    int64_t Tell() override;
    int64_t Seek(int64_t offset, eSeekOrigin origin) override;

    // True when no further byte will come: the stream is not open, every
    // byte of the file has been delivered, or a read failed. A file read to
    // its very end reports it before a further read finds no byte.
    bool IsEOF() override;
    // A read from the file failed (GetLastError holds the system's error
    // number): the data ended early, not at the end of the file. The stream
    // delivers no further bytes until it is moved with Seek.
    bool HasFailed() const { return m_readFailed; }
    bool ReadByte(uint8_t& byte) override { return Read(&byte, 1) == 1; }
    int64_t Read(void* data, int64_t count) override;

    bool WriteByte(uint8_t byte) override { return Write(&byte, 1) == 1; }
    // The number of bytes taken into the buffer (or written); -1 when the
    // stream is not open, is read only, or a write to the file has failed.
    int64_t Write(const void* data, int64_t count) override;
    // A write to the file failed since the stream was opened.
    bool HasWriteFailed() const { return m_writeFailed; }
    int64_t SetSize(int64_t size) override;

    // Direct access for the line reader: the unread buffered bytes, refilled
    // from the file when none are left. Empty at the end or on a failure.
    const uint8_t* PeekBuffered(size_t& available);
    void Consume(size_t count) { m_pos += count; }

private:
    enum eBufferMode { ModeNone = 0, ModeRead = 1, ModeWrite = 2 };

    bool OpenWith(const std::wstring& path, int flags);
    bool CheckOpen();
    bool Flush();
    bool Refill();
    void DropReadAhead();

    int m_fd = -1;
    std::wstring m_name;
    int32_t m_lastError = 0;
    std::unique_ptr<uint8_t[]> m_buffer;
    eBufferMode m_mode = ModeNone;
    size_t m_fill = 0;
    size_t m_pos = 0;
    bool m_eof = false;
    bool m_readFailed = false;
    bool m_writable = false;
    bool m_writeFailed = false;
};

// Reads text lines of a file in a code page or UTF encoding.
//
// Terminator kinds: 0 CR, 1 LF, 2 CR LF, 3 LF CR, 4 the bytes 20 28, 5 CR LF
// in the code page's own encoding (UTF-16 LE/BE, UTF-32 LE/BE; no terminator
// for other code pages, so every line reads empty).
class CTextFileStream {
public:
    CTextFileStream() = default;
    CTextFileStream(const std::wstring& path, int terminatorKind, unsigned codePage);
    ~CTextFileStream();
    CTextFileStream(const CTextFileStream&) = delete;
    CTextFileStream& operator=(const CTextFileStream&) = delete;

    // Opens the file (closing one already open) and applies the code page;
    // false when the file cannot be opened. A missing file is not created.
    bool Open(const std::wstring& path, int terminatorKind, unsigned codePage);
    void Close();
    bool IsOpen() const { return m_open; }

    // Character size and terminator from the code page and kind; skips a
    // byte-order mark at the current position of the file stream.
    void ApplyCodePage();
    // Sets a code page, returns to the start of the file and applies it.
    void SetCodePage(unsigned codePage);
    unsigned GetCodePage() const { return m_codePage; }
    int GetCharSize() const { return m_charSize; }

    // The next line without its terminator, as wide text or converted to
    // the ANSI code page. Empty at the end, on a failure, or when there is no
    // terminator.
    std::wstring ReadLine();
    std::string ReadLineA();
    // The same, false when no line is left (the end of the file or a read
    // error).
    bool ReadLine(std::wstring& line);
    bool ReadLineA(std::string& line);

    // No further line: not open, no terminator, read to the end, or a read
    // error.
    bool IsEOF();
    // A read error ended the text before the end of the file.
    bool HasFailed() const { return m_file && m_file->HasFailed(); }
    int32_t GetLastError() const { return m_file ? m_file->GetLastError() : kStreamErrorNotOpen; }

    const std::shared_ptr<CFileStream>& GetFileStream() const { return m_file; }

private:
    bool CollectLine();
    std::wstring DecodeLine() const;

    std::shared_ptr<CFileStream> m_file;
    int m_terminatorKind = 2;
    std::wstring m_path;
    unsigned m_codePage = 0;
    int m_charSize = 1;
    bool m_open = false;
    std::string m_line;
    std::string m_terminator;
};

// Maximum bytes a character of the code page takes: 2 for UTF-16, 4 for
// UTF-32 and UTF-8, 5 for UTF-7, 2 for the double-byte East Asian pages, 1
// for single-byte pages, 0 for a code page the system does not know.
int CodePageCharSize(unsigned codePage);
