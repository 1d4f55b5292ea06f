/*
 * Moves bytes between a file and its users through one 64 KB buffer, and cuts and decodes text
 * lines on top of that. The buffer serves reading or writing but not both at once: m_mode says
 * which, and a change of direction first flushes pending bytes or moves the file back over unread
 * ones. A text line travels from Refill through PeekBuffered into CollectLine, which gathers raw
 * bytes up to the terminator, and then through DecodeLine. Opening a text sets the character size
 * and terminator before the first line is read, and skips a byte-order mark.
 */
#include "shared/TextFileStream.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "shared/TextConv.h"
#include "shared/UtfConverters.h"

// ---------------------------------------------------------------------------
// Default byte-by-byte operations of the interfaces.

int64_t CInputStream::Read(void* data, int64_t count)
{
    auto* out = static_cast<uint8_t*>(data);
    int64_t done = 0;
    // A class that builds ReadByte on Read, as CFileStream does, has to override Read as well, or
    // the two would call each other without end. The same holds for WriteByte and Write below.
    while (done < count && ReadByte(out[done]))
        ++done;
    return done;
}

int64_t COutputStream::Fill(uint8_t value, int64_t count)
{
    int64_t done = 0;
    while (done < count && WriteByte(value))
        ++done;
    return done;
}

int64_t COutputStream::Write(const void* data, int64_t count)
{
    const auto* in = static_cast<const uint8_t*>(data);
    int64_t done = 0;
    while (done < count && WriteByte(in[done]))
        ++done;
    return done;
}

int64_t COutputStream::WriteFrom(CInputStream& input)
{
    uint8_t piece[1024];
    int64_t total = 0;
    for (;;) {
        // Zero (the end) and -1 (a failure) both stop the copy, so the result alone does not tell
        // them apart. An input of 2500 bytes passes in pieces of 1024, 1024 and 452.
        int64_t got = input.Read(piece, sizeof(piece));
        if (got <= 0)
            break;
        int64_t put = Write(piece, got);
        if (put <= 0)
            break;
        total += put;
        // After a short write the input already stands past the whole piece, so going on would
        // leave a gap in the output.
        if (put < got)
            break;
    }
    return total;
}

// ---------------------------------------------------------------------------
// CFileStream

CFileStream::CFileStream() : m_buffer(new uint8_t[kBufferSize]) {}

CFileStream::~CFileStream()
{
    // The result is dropped here; a caller that must know whether its data was stored calls Close
    // itself and checks it.
    Close();
}

bool CFileStream::OpenWith(const std::wstring& path, int flags)
{
    if (IsOpen()) {
        m_lastError = kStreamErrorNotOpen;
        return false;
    }
    int fd = ::open(WideToUtf8(path).c_str(), flags | O_CLOEXEC, 0600);  // a new file is private
    if (fd < 0) {
        m_lastError = errno;
        return false;
    }
    struct stat st {};
    // Opening a directory read only succeeds on POSIX systems and the first read would fail, so it
    // is refused here.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        m_lastError = EISDIR;
        return false;
    }
    m_fd = fd;
    m_name = path;
    m_lastError = 0;
    m_mode = ModeNone;
    m_fill = m_pos = 0;
    m_eof = false;
    m_readFailed = false;
    // The access mode is a field of values, with O_RDONLY as zero, so it is masked out and
    // compared rather than tested as a bit.
    m_writable = (flags & O_ACCMODE) != O_RDONLY;
    m_writeFailed = false;
    return true;
}

bool CFileStream::Open(const std::wstring& path)
{
    return OpenWith(path, O_RDONLY);
}

bool CFileStream::OpenForWriting(const std::wstring& path)
{
    return OpenWith(path, O_RDWR | O_CREAT);
}

bool CFileStream::Close()
{
    if (!IsOpen())
        return true;
    // Flushing comes before the descriptor goes away. m_writeFailed also brings in a failure from
    // an earlier flush, whose bytes have already left the buffer.
    bool ok = Flush() && !m_writeFailed;
    if (::close(m_fd) != 0) {
        m_lastError = errno;
        ok = false;
    }
    // The descriptor is given up even when close reported an error, since its number may already
    // belong to another file. m_lastError is left as it is, so the cause can still be asked for
    // afterwards.
    m_fd = -1;
    m_name.clear();
    m_eof = false;
    m_readFailed = false;
    m_writable = false;
    m_writeFailed = false;
    m_mode = ModeNone;
    m_fill = m_pos = 0;
    return ok;
}

bool CFileStream::CheckOpen()
{
    if (IsOpen())
        return true;
    m_lastError = kStreamErrorNotOpen;
    return false;
}

bool CFileStream::GetName(std::wstring& name)
{
    if (!CheckOpen())
        return false;
    name = m_name;
    m_lastError = 0;
    return true;
}

int64_t CFileStream::GetSize()
{
    if (!CheckOpen())
        return -1;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) {
        m_lastError = errno;
        return -1;
    }
    int64_t size = st.st_size;
    // Pending writes past the end of the file count as well.
    if (m_mode == ModeWrite) {
        // Moving by zero just asks for the file offset, where the buffered bytes will land. With
        // 100 bytes on disk, the offset at 90 and 30 bytes pending, the size is 120.
        off_t at = ::lseek(m_fd, 0, SEEK_CUR);
        if (at >= 0)
            size = std::max<int64_t>(size, at + static_cast<int64_t>(m_fill));
    }
    return size;
}

int64_t CFileStream::Tell()
{
    if (!CheckOpen())
        return -1;
    off_t at = ::lseek(m_fd, 0, SEEK_CUR);
    if (at < 0) {
        m_lastError = errno;
        return -1;
    }
    // When reading, the file offset is ahead of the caller by the unread bytes: after a full
    // refill of 65536 and 100 bytes consumed, 65536 - 65436 gives 100. When writing it lags behind
    // by the pending bytes.
    if (m_mode == ModeRead)
        return at - static_cast<int64_t>(m_fill - m_pos);
    if (m_mode == ModeWrite)
        return at + static_cast<int64_t>(m_fill);
    return at;
}

void CFileStream::DropReadAhead()
{
    m_mode = ModeNone;
    m_fill = m_pos = 0;
}

bool CFileStream::Flush()
{
    if (m_mode != ModeWrite)
        return true;
    size_t done = 0;
    while (done < m_fill) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped; a call
        // interrupted by a signal is simply repeated.
        ssize_t n = ::write(m_fd, m_buffer.get() + done, m_fill - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            m_lastError = errno;
            break;
        }
        done += static_cast<size_t>(n);
    }
    bool ok = done == m_fill;
    if (!ok)
        m_writeFailed = true;
    // The buffer is emptied on failure too, so the unwritten rest is not tried again;
    // m_writeFailed keeps the record of it.
    m_mode = ModeNone;
    m_fill = m_pos = 0;
    return ok;
}

int64_t CFileStream::Seek(int64_t offset, eSeekOrigin origin)
{
    if (!CheckOpen())
        return -1;
    m_eof = false;
    m_readFailed = false;
    if (m_mode == ModeRead) {
        // A relative move counts from the caller's position, not from the file offset, which is
        // ahead by the unread bytes. With 65536 read and 100 consumed, an offset of 10 becomes
        // -65426 and lands at 110. After a flush the two positions agree, so the other branch
        // needs no correction.
        if (origin == SeekCurrent)
            offset -= static_cast<int64_t>(m_fill - m_pos);
        DropReadAhead();
    } else if (!Flush()) {
        return -1;
    }
    int whence = origin == SeekBegin ? SEEK_SET : origin == SeekCurrent ? SEEK_CUR : SEEK_END;
    off_t at = ::lseek(m_fd, static_cast<off_t>(offset), whence);
    if (at < 0) {
        m_lastError = errno;
        return -1;
    }
    return at;
}

bool CFileStream::Refill()
{
    if (m_mode == ModeWrite)
        Flush();
    m_fill = m_pos = 0;
    m_mode = ModeNone;
    // The end and a read error both stick: no further read is tried until Seek clears them. Write
    // and SetSize clear the end mark alone.
    if (m_eof || m_readFailed)
        return false;
    ssize_t n;
    do {
        n = ::read(m_fd, m_buffer.get(), kBufferSize);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        m_lastError = errno;
        m_readFailed = true;
        return false;
    }
    if (n == 0) {
        m_eof = true;
        return false;
    }
    m_fill = static_cast<size_t>(n);
    m_mode = ModeRead;
    return true;
}

const uint8_t* CFileStream::PeekBuffered(size_t& available)
{
    available = 0;
    if (!IsOpen())
        return nullptr;
    // The pointer handed out stays good until the buffer is next refilled or written to. The
    // caller reports what it used through Consume, otherwise the same bytes come back.
    if (m_mode != ModeRead || m_pos >= m_fill) {
        if (!Refill())
            return nullptr;
    }
    available = m_fill - m_pos;
    return m_buffer.get() + m_pos;
}

int64_t CFileStream::Read(void* data, int64_t count)
{
    if (!CheckOpen())
        return -1;
    if (m_mode == ModeWrite && !Flush())
        return -1;
    auto* out = static_cast<uint8_t*>(data);
    int64_t done = 0;
    while (done < count) {
        size_t available = 0;
        const uint8_t* p = PeekBuffered(available);
        // The end and a read error both leave the loop with the count so far, possibly 0;
        // HasFailed tells them apart.
        if (!p)
            break;
        size_t take = std::min<size_t>(available, static_cast<size_t>(count - done));
        std::memcpy(out + done, p, take);
        m_pos += take;
        done += static_cast<int64_t>(take);
    }
    return done;
}

bool CFileStream::IsEOF()
{
    if (!IsOpen())
        return true;
    if (m_mode == ModeRead && m_pos < m_fill)
        return false;
    // After a read error no byte will come either; HasFailed tells it apart
    // from the end of the file.
    if (m_readFailed)
        return true;
    // Look ahead, so that a file read exactly to its end reports the end
    // before a further read finds no byte.
    if (!m_eof)
        Refill();
    return m_eof;
}

int64_t CFileStream::Write(const void* data, int64_t count)
{
    if (!CheckOpen())
        return -1;
    if (!m_writable) {
        m_lastError = EBADF;
        return -1;
    }
    if (m_writeFailed)
        return -1;
    if (m_mode == ModeRead) {
        // Move the file back to the logical position first.
        off_t back = -static_cast<off_t>(m_fill - m_pos);
        // The distance must be computed before this call, which zeroes both counters it comes
        // from.
        DropReadAhead();
        if (back != 0 && ::lseek(m_fd, back, SEEK_CUR) < 0) {
            m_lastError = errno;
            return -1;
        }
    }
    // The file may grow now, so a later read has to ask it again.
    m_eof = false;
    const auto* in = static_cast<const uint8_t*>(data);
    int64_t done = 0;
    while (done < count) {
        // Set on each round because Flush resets the mode; a count of zero thus leaves it
        // untouched.
        m_mode = ModeWrite;
        size_t take = std::min<size_t>(kBufferSize - m_fill, static_cast<size_t>(count - done));
        std::memcpy(m_buffer.get() + m_fill, in + done, take);
        m_fill += take;
        done += static_cast<int64_t>(take);
        // Flushing as soon as the buffer is full leaves room on the next round, so take is never
        // zero. Of 100000 bytes put into an empty buffer, 65536 go to the file and 34464 stay
        // pending.
        if (m_fill == kBufferSize && !Flush())
            return -1;  // what the buffer held is lost: the stream's writing failed
    }
    return done;
}

int64_t CFileStream::SetSize(int64_t size)
{
    if (!CheckOpen())
        return -1;
    // The caller's position is taken before the buffer is dropped or flushed, because it depends
    // on the buffer counters.
    int64_t at = Tell();
    if (m_mode == ModeRead)
        DropReadAhead();
    else if (!Flush())
        return -1;
    if (::ftruncate(m_fd, static_cast<off_t>(size)) != 0) {
        m_lastError = errno;
        // Dropping the read-ahead left the file offset too far on, so the position is restored
        // even though the size did not change.
        if (at >= 0)
            ::lseek(m_fd, static_cast<off_t>(at), SEEK_SET);
        return -1;
    }
    m_eof = false;
    // A position past the new end is pulled back to it: from 500, a size of 200 leaves 200, while
    // a size of 1000 leaves 500.
    if (at >= 0)
        ::lseek(m_fd, static_cast<off_t>(std::min(size, at)), SEEK_SET);
    return size;
}

// ---------------------------------------------------------------------------
// Code pages

namespace {

// CodePageCharSize asks this before its probe, since a lone "A" is one byte in these pages as well
// and would make them look single-byte.
bool IsDoubleByteCodePage(unsigned cp)
{
    switch (cp) {
    case 932: case 936: case 949: case 950: case 1361:
    case 20932: case 20936: case 20949: case 51932: case 51936: case 51949:
        return true;
    default:
        return false;
    }
}

// Lengths are given explicitly because a plain literal would end at its first zero byte. An
// unknown kind, or kind 5 with a page outside the four, gives an empty terminator, which the text
// stream treats as nothing to read.
std::string TerminatorBytes(int kind, unsigned codePage)
{
    switch (kind) {
    case 0: return std::string("\x0D", 1);
    case 1: return std::string("\x0A", 1);
    case 2: return std::string("\x0D\x0A", 2);
    case 3: return std::string("\x0A\x0D", 2);
    case 4: return std::string("\x20\x28", 2);
    case 5:
        switch (codePage) {
        case 1200: return std::string("\x0D\x00\x0A\x00", 4);
        case 1201: return std::string("\x00\x0D\x00\x0A", 4);
        case 12000: return std::string("\x0D\x00\x00\x00\x0A\x00\x00\x00", 8);
        case 12001: return std::string("\x00\x00\x00\x0D\x00\x00\x00\x0A", 8);
        default: return {};
        }
    default: return {};
    }
}

// UTF-7 through iconv; undecodable input ends the text.
std::wstring Utf7ToWide(const std::string& bytes)
{
    iconv_t cd = iconv_open("WCHAR_T", "UTF-7");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return {};
    // A UTF-7 character takes at least one byte, so one unit a byte is room enough.
    std::wstring out(bytes.size() + 1, L'\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* o = reinterpret_cast<char*>(out.data());
    size_t outLeft = out.size() * sizeof(wchar_t);
    iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    // The length comes from the space left over, so whatever was decoded before an error is kept.
    out.resize(out.size() - outLeft / sizeof(wchar_t));
    return out;
}

// UTF-16 units through the strict converters; a malformed piece ends the
// text, keeping the pieces converted before it.
std::wstring Utf16UnitsToWide(const std::u16string& units)
{
    std::wstring out;
    try {
        Utf16ToUtf32(units.data(), units.size(), out);
    } catch (const utf::conversion_error&) {
    }
    return out;
}

template <int Size>
uint32_t ReadUnit(const uint8_t* p, bool bigEndian)
{
    // The lowest byte is taken first, from the far end when big-endian: 04 10 gives 0x10, then
    // 0x04 shifted by 8, together 0x0410.
    uint32_t v = 0;
    for (int i = 0; i < Size; ++i)
        v |= static_cast<uint32_t>(p[bigEndian ? Size - 1 - i : i]) << (8 * i);
    return v;
}

}  // namespace

int CodePageCharSize(unsigned codePage)
{
    switch (codePage) {
    case 1200: case 1201: return 2;
    case 12000: case 12001: return 4;
    case CP_UTF8: return 4;
    case 65000: return 5;
    case 54936: return 4;
    default: break;
    }
    if (IsDoubleByteCodePage(codePage))
        return 2;
    // An unknown page converts to an empty string, so one letter is enough to find out.
    return CodePageToWide(std::string("A"), codePage).empty() ? 0 : 1;
}

// ---------------------------------------------------------------------------
// CTextFileStream

CTextFileStream::CTextFileStream(const std::wstring& path, int terminatorKind, unsigned codePage)
{
    Open(path, terminatorKind, codePage);
}

CTextFileStream::~CTextFileStream()
{
    Close();
}

bool CTextFileStream::Open(const std::wstring& path, int terminatorKind, unsigned codePage)
{
    Close();
    // A fresh stream for each opening: whoever still holds the previous one keeps it, closed. It
    // is set even when opening fails, so GetLastError can report why.
    m_file = std::make_shared<CFileStream>();
    m_path = path;
    m_terminatorKind = terminatorKind;
    m_codePage = codePage;
    m_open = m_file->Open(path);
    // Must follow the assignment of m_open, which decides whether the file is searched for a mark.
    ApplyCodePage();
    return m_open;
}

void CTextFileStream::Close()
{
    if (m_file && m_file->IsOpen())
        m_file->Close();
    m_open = false;
    m_line.clear();
    m_line.shrink_to_fit();
}

void CTextFileStream::ApplyCodePage()
{
    m_charSize = CodePageCharSize(m_codePage);
    m_terminator = TerminatorBytes(m_terminatorKind, m_codePage);
    if (!m_open)
        return;

    const int64_t start = m_file->Tell();
    uint8_t b[5] = {};
    const int64_t got = m_file->Read(b, sizeof(b));
    // A file shorter than the mark does not match, nor does a failed read, whose count is -1.
    auto has = [&](std::initializer_list<uint8_t> mark) {
        if (got < static_cast<int64_t>(mark.size()))
            return false;
        return std::equal(mark.begin(), mark.end(), b);
    };
    // Longer marks are tested before shorter ones they begin with: FF FE 00 00 before FF FE, and
    // the five-byte mark before its four-byte start. The mark found sets just the number of bytes
    // to skip; the code page stays as the caller gave it.
    int64_t skip = 0;
    if (has({0xEF, 0xBB, 0xBF}))
        skip = 3;
    else if (has({0xFE, 0xFF}))
        skip = 2;
    else if (has({0xFF, 0xFE, 0x00, 0x00}))
        skip = 4;
    else if (has({0xFF, 0xFE}))
        skip = 2;
    else if (has({0x00, 0x00, 0xFE, 0xFF}))
        skip = 4;
    else if (has({0x2B, 0x2F, 0x76, 0x38, 0x2D}))
        skip = 5;
    else if (has({0x2B, 0x2F, 0x76, 0x38}) || has({0x2B, 0x2F, 0x76, 0x39}) || has({0x2B, 0x2F, 0x76, 0x2B}) ||
             has({0x2B, 0x2F, 0x76, 0x2F}))
        skip = 4;
    else if (has({0xF7, 0x64, 0x4C}))
        skip = 3;
    else if (has({0xDD, 0x73, 0x66, 0x73}))
        skip = 4;
    else if (has({0x0E, 0xFE, 0xFF}))
        skip = 3;
    else if (has({0xFB, 0xEE, 0x28}))
        skip = 3;
    else if (has({0x84, 0x31, 0x95, 0x33}))
        skip = 4;
    // Needed without a mark too, to give back the probed bytes. A file starting EF BB BF 41 42 is
    // read to 5 and set to 3.
    if (start >= 0)
        m_file->Seek(start + skip, CBaseStream::SeekBegin);
}

void CTextFileStream::SetCodePage(unsigned codePage)
{
    m_codePage = codePage;
    // The mark is looked for at the current position, so the return to the start comes first.
    if (m_open)
        m_file->Seek(0, CBaseStream::SeekBegin);
    ApplyCodePage();
}

bool CTextFileStream::IsEOF()
{
    // Without a terminator no line can be told apart: nothing is left to
    // read, rather than an endless run of empty lines.
    if (!m_open || m_terminator.empty())
        return true;
    // HasFailed is asked second because the look-ahead inside IsEOF can itself be the read that
    // fails.
    return m_file->IsEOF() || m_file->HasFailed();
}

// Gathers the bytes up to the first place where the bytes read so far end
// with the terminator (the terminator is dropped), or up to the end of the
// file. False when not a single byte could be read.
bool CTextFileStream::CollectLine()
{
    m_line.clear();
    const size_t n = m_terminator.size();
    // Callers make sure the terminator is not empty. Searching for its last byte lets memchr pass
    // over most text, and the full comparison is made just at the hits.
    const auto last = static_cast<uint8_t>(m_terminator[n - 1]);
    const char* term = m_terminator.data();
    bool any = false;
    for (;;) {
        size_t available = 0;
        const uint8_t* p = m_file->PeekBuffered(available);
        // A last line without a terminator still counts, as does the part gathered before a read
        // error. "a", CR, LF, "b" gives "a" and "b"; with CR LF after "b" there is no third, empty
        // line.
        if (!p)
            return any;
        any = true;
        const uint8_t* end = p + available;
        const uint8_t* from = p;
        while (from < end) {
            const auto* hit = static_cast<const uint8_t*>(std::memchr(from, last, static_cast<size_t>(end - from)));
            if (!hit) {
                m_line.append(reinterpret_cast<const char*>(from), static_cast<size_t>(end - from));
                from = end;
                break;
            }
            // Bytes are gathered before the comparison, so a terminator split between two buffer
            // fills is still found. With CR LF, a lone LF in "x LF y CR LF" is a hit that fails
            // the comparison and stays in the line.
            m_line.append(reinterpret_cast<const char*>(from), static_cast<size_t>(hit - from) + 1);
            from = hit + 1;
            if (m_line.size() >= n && std::memcmp(m_line.data() + m_line.size() - n, term, n) == 0) {
                m_line.resize(m_line.size() - n);
                // The rest of the buffer stays unread for the next line.
                m_file->Consume(static_cast<size_t>(from - p));
                return true;
            }
        }
        m_file->Consume(static_cast<size_t>(from - p));
    }
}

std::wstring CTextFileStream::DecodeLine() const
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(m_line.data());
    const size_t size = m_line.size();
    switch (m_charSize) {
    case 1:
        return CodePageToWide(m_line, m_codePage);
    case 2: {
        if (m_codePage != 1200 && m_codePage != 1201)
            return {};
        const bool big = m_codePage == 1201;
        // An odd byte at the end is dropped: 7 bytes give 3 units.
        std::u16string units(size / 2, u'\0');
        for (size_t i = 0; i < units.size(); ++i)
            units[i] = static_cast<char16_t>(ReadUnit<2>(bytes + 2 * i, big));
        return Utf16UnitsToWide(units);
    }
    case 4: {
        if (m_codePage == CP_UTF8)
            return Utf8ToWide(m_line);
        if (m_codePage != 12000 && m_codePage != 12001)
            return {};
        const bool big = m_codePage == 12001;
        std::u32string points(size / 4, U'\0');
        for (size_t i = 0; i < points.size(); ++i)
            points[i] = static_cast<char32_t>(ReadUnit<4>(bytes + 4 * i, big));
        // The points go through UTF-16 so that both encodings share the same last step to wide
        // text.
        std::u16string units;
        try {
            Utf32ToUtf16(points.data(), points.size(), units);
        } catch (const utf::conversion_error&) {
        }
        return Utf16UnitsToWide(units);
    }
    case 5:
        return m_codePage == 65000 ? Utf7ToWide(m_line) : std::wstring();
    default:
        return {};
    }
}

bool CTextFileStream::ReadLine(std::wstring& line)
{
    line.clear();
    if (!m_open || m_terminator.empty())
        return false;
    if (!CollectLine())
        return false;
    line = DecodeLine();
    return true;
}

std::wstring CTextFileStream::ReadLine()
{
    std::wstring line;
    ReadLine(line);
    return line;
}

bool CTextFileStream::ReadLineA(std::string& line)
{
    line.clear();
    if (!m_open || m_terminator.empty())
        return false;
    if (!CollectLine())
        return false;
    // A single-byte page equal to the ANSI one needs no round trip: the
    // bytes up to the first zero are the text.
    unsigned cp = m_codePage == CP_ACP ? GetAnsiCodePage() : m_codePage;
    if (m_charSize == 1 && cp == GetAnsiCodePage()) {
        line.assign(m_line.c_str());
        return true;
    }
    // Other encodings pass through wide text, where characters the ANSI page lacks become '?'.
    line = WideToAnsi(DecodeLine(), CP_ACP);
    return true;
}

std::string CTextFileStream::ReadLineA()
{
    std::string line;
    ReadLineA(line);
    return line;
}
