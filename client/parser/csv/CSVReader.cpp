#include "parser/csv/CSVReader.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "parser/IParser.h"
#include "shared/FileUtils.h"
#include "shared/TextConv.h"
#include "shared/TextFileStream.h"

namespace {

bool IsAscii(const char* s, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(s[i]) >= 0x80)
            return false;
    return true;
}

bool ValidUtf8(const unsigned char* s, size_t n)
{
    size_t i = 0;
    while (i < n) {
        unsigned char b = s[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        size_t extra;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF)
            extra = 1;
        else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else
            return false;
        if (i + extra >= n)
            return false;
        if (s[i + 1] < lo || s[i + 1] > hi)
            return false;
        for (size_t k = 2; k <= extra; ++k)
            if (s[i + k] < 0x80 || s[i + k] > 0xBF)
                return false;
        i += extra + 1;
    }
    return true;
}

bool HasZero(const char* bytes, size_t size)
{
    return size && std::memchr(bytes, 0, size) != nullptr;
}

// The word-wise scans take the lowest byte of a word as the first in memory.
static_assert(std::endian::native == std::endian::little);

constexpr uint64_t kLowBits = 0x0101010101010101ULL;

uint64_t RepeatByte(char c)
{
    return kLowBits * static_cast<unsigned char>(c);
}

// High bit set in the bytes of `w` that equal the repeated byte; the lowest
// one marked is always a true match (bytes above it may be marked falsely).
uint64_t BytesEqual(uint64_t w, uint64_t repeated)
{
    const uint64_t x = w ^ repeated;
    return (x - kLowBits) & ~x & (kLowBits << 7);
}

}  // namespace

CCSVFileSource::CCSVFileSource(const std::wstring& path, int codePage, const std::wstring& shownPath)
    : m_path(shownPath.empty() ? path : shownPath), m_codePage(codePage)
{
    m_file = std::make_unique<CFileStream>();
    if (!m_file->Open(path)) {
        // A missing file reads as an empty one; a file that is there but
        // cannot be read (a folder, no access) is an error of opening.
        const int32_t error = m_file->GetLastError();
        m_file.reset();
        if (error != ENOENT) {
            std::string text = GetErrorMessageA(static_cast<uint32_t>(error));
            throw std::runtime_error(text.empty() ? "error " + std::to_string(error) : text);
        }
    }
    m_buffer.resize(kCSVReadBlockBytes);
    unsigned char head[4] = {};
    size_t got = ReadBytes(head, 4);
    auto starts = [&](std::initializer_list<unsigned char> mark) {
        if (got < mark.size())
            return false;
        size_t i = 0;
        for (unsigned char c : mark)
            if (head[i++] != c)
                return false;
        return true;
    };
    // The longest matching mark wins (FF FE 00 00 before FF FE).
    if (starts({0xFF, 0xFE, 0x00, 0x00})) {
        m_start = 4;
        m_codePage = 12000;
    } else if (starts({0x00, 0x00, 0xFE, 0xFF})) {
        m_start = 4;
        m_codePage = 12001;
    } else if (starts({0xEF, 0xBB, 0xBF})) {
        m_start = 3;
        m_codePage = 65001;
    } else if (starts({0xFF, 0xFE})) {
        m_start = 2;
        m_codePage = 1200;
    } else if (starts({0xFE, 0xFF})) {
        m_start = 2;
        m_codePage = 1201;
    } else if (starts({0xDD, 0x73, 0x66, 0x73}) || starts({0x84, 0x31, 0x95, 0x33})) {
        m_start = 4;
    } else if (starts({0xF7, 0x64, 0x4C}) || starts({0x0E, 0xFE, 0xFF}) || starts({0xFB, 0xEE, 0x28})) {
        m_start = 3;
    }
    switch (m_codePage) {
    case 1200: m_unit = 2; break;
    case 1201: m_unit = 2; m_bigEndian = true; break;
    case 12000: m_unit = 4; break;
    case 12001: m_unit = 4; m_bigEndian = true; break;
    default: m_unit = 1; break;
    }
    unsigned ansi = GetAnsiCodePage();
    if (m_unit == 1 && m_codePage != 65001) {
        if (m_codePage == 0 || static_cast<unsigned>(m_codePage) == ansi) {
            m_identity = true;
        } else if (!IsSingleByteCodePage(static_cast<unsigned>(m_codePage))) {
            // A multi-byte page goes through the system's converter; a page
            // the system does not know is taken as the ANSI one.
            m_decoder = std::make_unique<CCodePageDecoder>(static_cast<unsigned>(m_codePage));
            if (!m_decoder->IsOpen()) {
                m_decoder.reset();
                m_identity = true;
            }
        } else {
            // A single-byte page maps byte by byte; a page the system does
            // not know is taken as the ANSI one.
            m_table.resize(256);
            m_tableBad.assign(256, false);
            bool known = false;
            for (int b = 0; b < 256; ++b) {
                if (b < 0x80) {
                    m_table[b] = static_cast<char>(b);
                    continue;
                }
                std::wstring w = CodePageToWide(std::string(1, static_cast<char>(b)), static_cast<unsigned>(m_codePage));
                if (w.size() == 1) {
                    known = true;
                    std::string a = WideToAnsi(w);
                    m_table[b] = a.size() == 1 ? a[0] : '?';
                } else {
                    m_table[b] = '?';
                    m_tableBad[b] = true;
                }
            }
            if (!known) {
                m_table.clear();
                m_identity = true;
            } else {
                m_table[0] = '?';
                m_tableBad[0] = true;
            }
        }
    }
    Rewind();
}

CCSVFileSource::~CCSVFileSource() = default;

void CCSVFileSource::FailRead(int32_t error) const
{
    throw std::runtime_error(WideToAnsi(LoaderReadErrorText(m_path, error)));
}

size_t CCSVFileSource::ReadBytes(void* data, size_t count)
{
    if (!m_file)
        return 0;
    // A read error is no end of the file: the bytes read before it in this
    // call are not used either.
    const int64_t got = m_file->Read(data, static_cast<int64_t>(count));
    if (got < 0 || m_file->HasFailed())
        FailRead(m_file->GetLastError());
    return static_cast<size_t>(got);
}

void CCSVFileSource::Rewind()
{
    m_begin = m_end = 0;
    m_lf = m_cr = ByteScan{};
    m_lineCount = 0;
    m_continuedFields = 0;
    m_wholeLineEnd = std::string::npos;
    m_eof = m_file == nullptr;
    if (m_file && m_file->Seek(m_start, CBaseStream::SeekBegin) < 0)
        FailRead(m_file->GetLastError());
}

void CCSVFileSource::FailLongLine(bool loneLineFeed) const
{
    // A CR LF file whose later lines end at LF alone reads as one long line:
    // the message says why. Every read of the file fails so until the export
    // is mended: the message says how.
    const std::wstring limit = std::to_wstring(kCSVMaxLineBytes);
    throw CCSVLineFault(WideToAnsi(
        L"Файл " + m_path + L": строка " + std::to_wstring(m_lineCount + 1) + L" длиннее " + limit + L" байт" +
        (loneLineFeed ? L" (строки файла кончаются CR LF, как его первая строка, а в этой строке есть перевод строки "
                        L"(LF) без возврата каретки (CR))"
                      : L"") +
        L": такие строки загрузчик не читает, каждая строка файла должна кончаться концом строки (CR LF, LF или "
        L"CR) и быть не длиннее " +
        limit + L" байт"));
}

bool CCSVFileSource::Fill()
{
    if (m_eof)
        return false;
    if (m_begin > 0) {
        std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
        for (ByteScan* scan : {&m_lf, &m_cr}) {
            if (scan->pos >= m_begin)
                scan->pos -= m_begin;
            else
                *scan = ByteScan{};
        }
        if (m_wholeLineEnd != std::string::npos)
            m_wholeLineEnd = m_wholeLineEnd >= m_begin ? m_wholeLineEnd - m_begin : std::string::npos;
        m_end -= m_begin;
        m_begin = 0;
    }
    // The buffer holds at most a line of the longest length, its line end
    // and a block read after it: a longer line fails before it grows more.
    if (m_end + kCSVReadBlockBytes / 2 > m_buffer.size())
        m_buffer.resize(std::min(m_buffer.size() * 2, kCSVMaxLineBytes + 2 * kCSVReadBlockBytes));
    size_t got = ReadBytes(m_buffer.data() + m_end, m_buffer.size() - m_end);
    if (got == 0) {
        m_eof = true;
        return false;
    }
    m_end += got;
    return true;
}

size_t CCSVFileSource::FindByte(char c, size_t from, ByteScan& seen) const
{
    if (seen.found && seen.pos >= from)
        return seen.pos;
    const size_t start = !seen.found && seen.pos > from ? seen.pos : from;
    const void* p = start < m_end ? std::memchr(m_buffer.data() + start, c, m_end - start) : nullptr;
    seen.found = p != nullptr;
    seen.pos = p ? static_cast<size_t>(static_cast<const char*>(p) - m_buffer.data()) : m_end;
    return seen.found ? seen.pos : std::string::npos;
}

bool CCSVFileSource::UnitIs(size_t at, char c) const
{
    const size_t u = static_cast<size_t>(m_unit);
    for (size_t k = 0; k < u; ++k) {
        const char expect = (m_bigEndian ? (k == u - 1) : (k == 0)) ? c : '\0';
        if (m_buffer[at + k] != expect)
            return false;
    }
    return true;
}

int CCSVFileSource::AsciiUnitAt(size_t at) const
{
    const size_t u = static_cast<size_t>(m_unit);
    if (u == 1)
        return static_cast<unsigned char>(m_buffer[at]) < 0x80 ? static_cast<unsigned char>(m_buffer[at]) : -1;
    const size_t low = m_bigEndian ? at + u - 1 : at;
    for (size_t k = 0; k < u; ++k)
        if (at + k != low && m_buffer[at + k] != '\0')
            return -1;
    const auto c = static_cast<unsigned char>(m_buffer[low]);
    return c < 0x80 ? c : -1;
}

void CCSVFileSource::SetQuoting(char delimiter, bool quoted, char quote)
{
    m_delimiter = delimiter;
    m_quoted = quoted;
    m_quote = quote;
}

void CCSVFileSource::DecideLineEnd()
{
    // The first line end outside a quoted field decides; a file without one
    // (one line, or nothing) reads as ending at LF. The search reads ahead
    // without taking anything, no further than the longest line.
    const size_t u = static_cast<size_t>(m_unit);
    const int quote = m_quoted ? static_cast<unsigned char>(m_quote) : -2;
    const int delimiter = static_cast<unsigned char>(m_delimiter);
    bool inQuote = false;
    bool fieldStart = true;
    size_t i = m_begin;
    for (;;) {
        for (; i + u <= m_end; i += u) {
            const int c = AsciiUnitAt(i);
            if (inQuote) {
                if (c == quote) {
                    // A doubled quote stands for one; its second half may
                    // not be read yet.
                    if (i + 2 * u > m_end && !m_eof)
                        break;
                    if (i + 2 * u <= m_end && AsciiUnitAt(i + u) == quote)
                        i += u;
                    else
                        inQuote = false;
                }
                continue;
            }
            if (c == quote && fieldStart) {
                inQuote = true;
                fieldStart = false;
                continue;
            }
            fieldStart = c == delimiter;
            if (c == '\n') {
                m_lineEnd = LineEnd::LF;
                return;
            }
            if (c == '\r') {
                if (i + 2 * u <= m_end) {
                    m_lineEnd = UnitIs(i + u, '\n') ? LineEnd::CRLF : LineEnd::CR;
                    return;
                }
                if (m_eof) {
                    m_lineEnd = LineEnd::CR;
                    return;
                }
                break;  // CR LF or CR alone: the next unit tells
            }
        }
        const size_t offset = i - m_begin;
        if (offset > kCSVMaxLineBytes + 2 * u || !Fill()) {
            m_lineEnd = LineEnd::LF;
            return;
        }
        i = m_begin + offset;  // Fill may have moved the bytes
    }
}

size_t CCSVFileSource::FindLineEnd(size_t from)
{
    const char end = m_lineEnd == LineEnd::CR ? '\r' : '\n';  // CR LF: its LF
    if (m_unit == 1)
        return FindByte(end, from, end == '\r' ? m_cr : m_lf);
    const size_t u = static_cast<size_t>(m_unit);
    for (size_t i = m_begin + ((from - m_begin) / u) * u; i + u <= m_end; i += u)
        if (UnitIs(i, end))
            return i;
    return std::string::npos;
}

bool CCSVFileSource::IsBlankUnit(size_t at) const
{
    const int c = m_unit == 1 ? static_cast<unsigned char>(m_buffer[at]) : AsciiUnitAt(at);
    return c == ' ' || c == '\r' || c == '\x1A' || (c == '\t' && m_delimiter != '\t');
}

bool CCSVFileSource::HasText(size_t from, size_t to) const
{
    const size_t u = static_cast<size_t>(m_unit);
    for (size_t i = from; i + u <= to; i += u)
        if (!IsBlankUnit(i))
            return true;
    return false;
}

bool CCSVFileSource::IsOwnLineEnd(size_t at) const
{
    const bool afterCr = at > m_begin && UnitIs(at - static_cast<size_t>(m_unit), '\r');
    return afterCr == (m_lineEnd == LineEnd::CRLF);
}

CCSVFileSource::Piece CCSVFileSource::ScanPiece(size_t from, bool inQuotes, int fields, size_t stop)
{
    const size_t u = static_cast<size_t>(m_unit);
    const bool quoted = m_quoted;
    const char quote = m_quote;
    const char delimiter = m_delimiter;
    Piece piece;
    piece.fields = fields;
    // A record's first field may begin with the quote; after a closing
    // quote the field goes on as ordinary text.
    bool fieldStart = !inQuotes;
    size_t i = m_begin + from;
    for (;;) {
        const size_t limit = stop != std::string::npos ? m_begin + stop : m_begin + (m_end - m_begin) / u * u;
        if (u == 1) {
            const char* b = m_buffer.data();
            while (i < limit) {
                if (inQuotes) {
                    const void* q = std::memchr(b + i, quote, limit - i);
                    if (!q) {
                        i = limit;
                        break;
                    }
                    const size_t at = static_cast<size_t>(static_cast<const char*>(q) - b);
                    if (at + 1 == limit && stop == std::string::npos && !m_eof) {
                        i = at;  // a doubled quote's second half is not read yet
                        break;
                    }
                    if (at + 1 < limit && b[at + 1] == quote) {
                        i = at + 2;
                        continue;
                    }
                    inQuotes = false;
                    fieldStart = false;
                    i = at + 1;
                    continue;
                }
                const void* lf = std::memchr(b + i, '\n', limit - i);
                const size_t lineEnd = lf ? static_cast<size_t>(static_cast<const char*>(lf) - b) : limit;
                const void* q = quoted ? std::memchr(b + i, quote, lineEnd - i) : nullptr;
                const size_t plainEnd = q ? static_cast<size_t>(static_cast<const char*>(q) - b) : lineEnd;
                if (plainEnd > i) {
                    piece.fields += static_cast<int>(std::count(b + i, b + plainEnd, delimiter));
                    piece.text = piece.text || HasText(i, plainEnd);
                    fieldStart = b[plainEnd - 1] == delimiter;
                }
                i = plainEnd;
                if (q) {
                    piece.text = true;
                    inQuotes = fieldStart;
                    fieldStart = false;
                    ++i;
                    continue;
                }
                if (lf) {
                    piece.end = i - m_begin;
                    return piece;
                }
            }
        } else {
            for (; i + u <= limit; i += u) {
                const int c = AsciiUnitAt(i);
                if (inQuotes) {
                    if (c != static_cast<unsigned char>(quote))
                        continue;
                    if (i + 2 * u > limit && stop == std::string::npos && !m_eof)
                        break;
                    if (i + 2 * u <= limit && AsciiUnitAt(i + u) == c) {
                        i += u;
                        continue;
                    }
                    inQuotes = false;
                    fieldStart = false;
                    continue;
                }
                if (c == '\n') {
                    piece.end = i - m_begin;
                    return piece;
                }
                if (quoted && c == static_cast<unsigned char>(quote)) {
                    piece.text = true;
                    inQuotes = fieldStart;
                    fieldStart = false;
                    continue;
                }
                fieldStart = c == static_cast<unsigned char>(delimiter);
                if (fieldStart)
                    ++piece.fields;
                piece.text = piece.text || !IsBlankUnit(i);
            }
        }
        if (stop != std::string::npos || (m_eof && i + u > m_end)) {
            piece.end = i - m_begin;
            piece.inQuotes = inQuotes;
            piece.atFileEnd = stop == std::string::npos;
            return piece;
        }
        // The line goes on past what was read: a line longer than a line may
        // be fails on its own, when it is taken.
        const size_t offset = i - m_begin;
        if (m_end - m_begin > kCSVMaxLineBytes || !Fill()) {
            if (!m_eof)
                return Piece{};
            continue;  // at the end of the file, the piece ends there
        }
        i = m_begin + offset;  // Fill may have moved the bytes
    }
}

bool CCSVFileSource::EndsWithEmptyField(size_t from, size_t end) const
{
    const size_t u = static_cast<size_t>(m_unit);
    size_t i = m_begin + end;
    while (i >= m_begin + from + u && IsBlankUnit(i - u))
        i -= u;
    return i >= m_begin + from + u && UnitIs(i - u, m_delimiter);
}

void CCSVFileSource::LearnFirstLine(size_t from, const Piece& line)
{
    m_firstFields = line.fields;
    m_firstEndsEmpty = EndsWithEmptyField(from, line.end);
}

bool CCSVFileSource::IsWhole(int fields, bool emptyLast) const
{
    // A header may end with a delimiter its rows do not, and rows with one
    // their header does not.
    return fields == m_firstFields || (m_firstEndsEmpty && fields + 1 == m_firstFields) ||
           (emptyLast && fields == m_firstFields + 1);
}

CCSVFileSource::Piece CCSVFileSource::NextTextPiece(size_t from)
{
    const size_t u = static_cast<size_t>(m_unit);
    for (;;) {
        Piece piece = ScanPiece(from, false, 1);
        // A blank line that ends as the file's lines do ends the line of the
        // file's own kind: nothing after it is its piece.
        if (piece.end == std::string::npos || piece.text || piece.atFileEnd || IsOwnLineEnd(m_begin + piece.end))
            return piece;
        from = piece.end + u;  // a blank line: passed over
        if (from > kCSVMaxLineBytes)
            return Piece{};
    }
}

bool CCSVFileSource::OtherLineEndEndsLine(size_t& found)
{
    const size_t u = static_cast<size_t>(m_unit);
    const size_t at = found - m_begin;
    const int continued = std::exchange(m_continuedFields, 0);
    if (found != m_wholeLineEnd) {
        // The line it ends: blank (passed over), inside a quoted field (the
        // record goes on), or whole.
        if (!continued && !HasText(m_begin, found))
            return true;
        const Piece line = ScanPiece(0, continued > 0, continued ? continued : 1, at);
        if (line.inQuotes)
            return true;
        if (m_firstFields < 0)
            LearnFirstLine(0, line);  // the first line of text from the one named
        if (!IsWhole(line.fields, EndsWithEmptyField(0, at)))
            return false;
    }
    // The next line of text (or none: the end of the file) must be whole too.
    const Piece next = NextTextPiece(at + u);
    found = m_begin + at;  // the bytes may have moved
    if (next.end == std::string::npos || !next.text)
        return true;
    if (!IsWhole(next.fields, EndsWithEmptyField(at + u, next.end)))
        return false;
    m_wholeLineEnd = next.atFileEnd ? std::string::npos : m_begin + next.end;
    return true;
}

size_t CCSVFileSource::LineSizeWithoutEnd(size_t size) const
{
    // A file ending with the DOS end-of-file mark (Ctrl-Z): the mark is no
    // text of its last line.
    const size_t u = static_cast<size_t>(m_unit);
    if (m_begin + size == m_end && m_eof && size >= u && UnitIs(m_begin + size - u, '\x1A'))
        size -= u;
    // CRs just before a line's end (or the file's) belong to the line end:
    // a line of a stray CR alone is an empty line. A CR-ended file has them
    // as line ends of their own.
    if (m_lineEnd != LineEnd::CR)
        while (size >= u && UnitIs(m_begin + size - u, '\r'))
            size -= u;
    return size;
}

bool CCSVFileSource::TakeRawLine(const char*& raw, size_t& rawSize)
{
    if (m_lineEnd == LineEnd::Unknown)
        DecideLineEnd();
    // The fields of the header line (or the first data line) tell whole
    // lines from pieces of one; the lines the loader skips before it end at
    // every line end, as their text is no row.
    const bool skipped = m_lineCount < m_fieldsLine;
    if (m_firstFields < 0 && m_lineCount == m_fieldsLine && !m_continuedFields && m_lineEnd != LineEnd::CR) {
        const Piece first = NextTextPiece(0);
        if (first.end != std::string::npos && first.text)
            LearnFirstLine(0, first);
    }
    const size_t u = static_cast<size_t>(m_unit);
    const bool crLines = m_lineEnd == LineEnd::CR;
    const bool crLfLines = m_lineEnd == LineEnd::CRLF;
    // A line of the longest length may stand before a CR of its CR LF.
    const size_t longest = kCSVMaxLineBytes + (crLines ? 0 : u);
    size_t searchFrom = m_begin;
    bool loneLineFeed = false;
    // A line break in a field that is not quoted was found in the line: the
    // line goes on to a line end of the file's own kind.
    bool broken = false;
    for (;;) {
        size_t found = FindLineEnd(searchFrom);
        // A CR that ends what was read may be the first half of a CR LF: the
        // unit after it is read first.
        const bool crAtEnd = crLines && found != std::string::npos && found + 2 * u > m_end && !m_eof;
        // A line end of the other kind (an LF alone in a file whose lines
        // end at CR LF, a CR LF in an LF file) ends its line where the lines
        // it separates are whole (OtherLineEndEndsLine); elsewhere it is a
        // line break in a field and stays in its line, which fails.
        if (!crLines && !skipped && found != std::string::npos && !IsOwnLineEnd(found) &&
            (broken || !OtherLineEndEndsLine(found))) {
            searchFrom = found + u;
            loneLineFeed = crLfLines;
            broken = true;
            continue;
        }
        if (found != std::string::npos && !crAtEnd) {
            size_t next = found + u;
            if (crLines && next + u <= m_end && UnitIs(next, '\n'))
                next += u;
            const size_t size = LineSizeWithoutEnd(found - m_begin);
            if (size > kCSVMaxLineBytes)
                FailLongLine(loneLineFeed);
            if (crLines)
                m_lastLineEnd = next - found > u ? "\r\n" : "\r";
            else
                m_lastLineEnd.assign((found - m_begin - size) / u, '\r').push_back('\n');
            raw = m_buffer.data() + m_begin;
            rawSize = size;
            m_begin = next;
            ++m_lineCount;
            m_continuedFields = 0;
            return true;
        }
        const size_t lineSoFar = (crAtEnd ? found : m_end) - m_begin;
        if (lineSoFar > longest)
            FailLongLine(loneLineFeed);
        const bool more = Fill();  // may move the bytes to the buffer's start
        searchFrom = m_begin + lineSoFar;
        if (more || crAtEnd)
            continue;  // without more, the file ends with that CR
        if (m_begin == m_end)
            return false;
        // The last line, without a line end.
        const size_t size = LineSizeWithoutEnd(m_end - m_begin);
        if (size > kCSVMaxLineBytes)
            FailLongLine(loneLineFeed);
        m_lastLineEnd.clear();
        raw = m_buffer.data() + m_begin;
        rawSize = size;
        m_begin = m_end;
        ++m_lineCount;
        m_continuedFields = 0;
        return true;
    }
}

void CCSVFileSource::FailZero() const
{
    throw CCSVLineFault(WideToAnsi(L"Файл " + m_path + L": строка " + std::to_wstring(m_lineCount) +
                                   L" содержит нулевой символ: файл не текст в кодировке загрузчика"));
}

void CCSVFileSource::Decode(const char* bytes, size_t size, std::string& line, bool& malformed)
{
    malformed = false;
    if (m_unit == 1) {
        // No byte of a character of these pages is zero (of a multi-byte
        // one neither): a zero byte is a zero character.
        if (HasZero(bytes, size))
            FailZero();
        if (m_identity || (m_codePage == 65001 && IsAscii(bytes, size))) {
            line.assign(bytes, size);
            return;
        }
        if (m_codePage == 65001) {
            malformed = !ValidUtf8(reinterpret_cast<const unsigned char*>(bytes), size);
            line = WideToAnsi(Utf8ToWide(std::string(bytes, size)));
            return;
        }
        if (m_decoder) {
            std::wstring wide;
            malformed = !m_decoder->Decode(bytes, size, wide);
            line = WideToAnsi(wide);
            return;
        }
        line.resize(size);
        for (size_t i = 0; i < size; ++i) {
            auto b = static_cast<unsigned char>(bytes[i]);
            line[i] = m_table[b];
            if (m_tableBad[b])
                malformed = true;
        }
        return;
    }
    size_t u = static_cast<size_t>(m_unit);
    if (size % u) {
        malformed = true;
        size -= size % u;
    }
    std::wstring wide;
    wide.reserve(size / u);
    for (size_t i = 0; i < size; i += u) {
        uint32_t c = 0;
        for (size_t k = 0; k < u; ++k) {
            auto b = static_cast<unsigned char>(bytes[i + k]);
            c |= static_cast<uint32_t>(b) << (8 * (m_bigEndian ? (u - 1 - k) : k));
        }
        if (c == 0)
            FailZero();
        wide.push_back(static_cast<wchar_t>(c));
    }
    if (u == 2) {
        std::wstring joined;
        joined.reserve(wide.size());
        for (size_t i = 0; i < wide.size(); ++i) {
            uint32_t c = static_cast<uint32_t>(wide[i]);
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && static_cast<uint32_t>(wide[i + 1]) >= 0xDC00 &&
                static_cast<uint32_t>(wide[i + 1]) <= 0xDFFF) {
                uint32_t lo = static_cast<uint32_t>(wide[++i]);
                joined.push_back(static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00)));
            } else if (c >= 0xD800 && c <= 0xDFFF) {
                malformed = true;
                joined.push_back(L'\xFFFD');
            } else {
                joined.push_back(static_cast<wchar_t>(c));
            }
        }
        wide.swap(joined);
    } else {
        for (wchar_t& c : wide) {
            auto v = static_cast<uint32_t>(c);
            if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
                malformed = true;
                c = L'\xFFFD';
            }
        }
    }
    line = WideToAnsi(wide);
}

bool CCSVFileSource::NextLine(std::string& line, bool& malformed)
{
    // The line's bytes stay in the read buffer until the next line is taken.
    const char* raw = nullptr;
    size_t rawSize = 0;
    if (!TakeRawLine(raw, rawSize))
        return false;
    Decode(raw, rawSize, line, malformed);
    return true;
}

CCSVMemorySource::CCSVMemorySource(const char* bytes, size_t size)
{
    size_t n = 0;
    while (n < size && bytes[n])
        ++n;
    m_text.assign(bytes, n);
}

bool CCSVMemorySource::NextLine(std::string& line, bool& malformed)
{
    malformed = false;
    if (m_pos >= m_text.size())
        return false;
    size_t lf = m_text.find('\n', m_pos);
    size_t end = lf == std::string::npos ? m_text.size() : lf;
    line.assign(m_text, m_pos, end - m_pos);
    // CRs before the line's end belong to it, as in a file.
    while (!line.empty() && line.back() == '\r')
        line.pop_back();
    m_pos = lf == std::string::npos ? m_text.size() : lf + 1;
    return true;
}

void CCSVMemorySource::Rewind()
{
    m_pos = 0;
}

bool CCSVRecordReader::ReadLine()
{
    m_line.clear();
    m_pos = 0;
    m_malformed = false;
    m_strayLineEnd = false;
    if (!m_source->NextLine(m_line, m_malformed)) {
        m_atEnd = true;
        return false;
    }
    m_recordLine = ++m_lineNumber;
    if (IsBlankLine())
        m_line.clear();
    if (m_hasQuote && !m_line.empty())
        JoinQuotedLines();
    if (!m_line.empty())
        m_sawContent = true;
    return !m_line.empty();
}

bool CCSVRecordReader::IsBlankLine() const
{
    for (const char c : m_line)
        if (!(c == ' ' || c == '\r' || c == '\n' || c == '\x1A' || (c == '\t' && m_delimiter != '\t')))
            return false;
    return true;
}

bool CCSVRecordReader::EndsInsideQuotes()
{
    const std::string& s = m_line;
    const size_t n = s.size();
    size_t pos = m_quoteScan;
    for (;;) {
        if (m_scanInQuotes) {
            // Inside a quoted field: to its closing quote (not a doubled one).
            for (;;) {
                const void* q = pos < n ? std::memchr(s.data() + pos, m_quote, n - pos) : nullptr;
                if (!q) {
                    m_quoteScan = n;
                    return true;
                }
                pos = static_cast<size_t>(static_cast<const char*>(q) - s.data()) + 1;
                if (pos < n && s[pos] == m_quote) {
                    ++pos;
                    continue;
                }
                break;
            }
            m_scanInQuotes = false;
            const size_t d = s.find(m_delimiter, pos);
            if (d == std::string::npos)
                return false;
            pos = d + 1;
            ++m_scanFields;
            continue;
        }
        if (pos < n && s[pos] == m_quote) {
            m_scanInQuotes = true;
            ++pos;
            continue;
        }
        bool escapeSeen = false;
        const size_t d = FindDelimiter(pos, escapeSeen);
        if (d >= n)
            return false;
        pos = d + 1;
        ++m_scanFields;
    }
}

void CCSVRecordReader::JoinQuotedLines()
{
    if (!std::memchr(m_line.data(), m_quote, m_line.size()))
        return;
    m_quoteScan = 0;
    m_scanInQuotes = false;
    m_scanFields = 1;
    while (EndsInsideQuotes()) {
        const std::string end = m_source->LastLineEnd();  // the next line changes it
        if (end.empty())
            return;  // the end of the source: the quote stays unclosed
        bool malformed = false;
        m_source->ContinueQuotedField(m_scanFields);
        if (!m_source->NextLine(m_more, malformed))
            return;
        ++m_lineNumber;
        m_malformed = m_malformed || malformed;
        // A record stays as bounded as a line: past it, the quote counts as
        // not closed.
        if (m_line.size() + end.size() + m_more.size() > kCSVMaxLineBytes)
            return;
        m_line += end;
        m_line += m_more;
    }
}

void CCSVRecordReader::SkipLine()
{
    ReadLine();
}

void CCSVRecordReader::Rewind()
{
    m_source->Rewind();
    m_line.clear();
    m_pos = 0;
    m_atEnd = false;
    m_malformed = false;
    m_strayLineEnd = false;
    m_sawContent = false;
    m_lineNumber = 0;
    m_recordLine = 0;
}

void CCSVRecordReader::SetDelimiter(char delimiter, const std::string& escape)
{
    m_delimiter = delimiter;
    m_escape = escape;
    m_source->SetQuoting(m_delimiter, m_hasQuote, m_quote);
}

void CCSVRecordReader::SetQuote(char quote)
{
    m_quote = quote;
    m_hasQuote = true;
    m_source->SetQuoting(m_delimiter, m_hasQuote, m_quote);
}

int CCSVRecordReader::CountDelimiters() const
{
    int n = 0;
    for (char c : m_line)
        if (c == m_delimiter)
            ++n;
    return n;
}

std::string CCSVRecordReader::NextField()
{
    size_t end = m_pos;
    while (end < m_line.size() && m_line[end] != m_delimiter && m_line[end] != '\r' && m_line[end] != '\n')
        ++end;
    std::string field = m_line.substr(m_pos, end - m_pos);
    m_pos = end < m_line.size() ? end + 1 : end;
    if (!m_escape.empty() && field.find(m_escape) != std::string::npos)
        ReplaceAllA(field, m_escape, std::string(1, m_delimiter));
    return field;
}

std::string CCSVRecordReader::RestOfLine() const
{
    return m_pos < m_line.size() ? m_line.substr(m_pos) : std::string();
}

size_t CCSVRecordReader::FindDelimiter(size_t pos, bool& escapeSeen) const
{
    // Fields are short: they are scanned eight bytes at a time for the
    // delimiter and the escape's first character, in place of library calls
    // per field. `escapeSeen` is set when that character comes before the
    // delimiter (or the end).
    const std::string& s = m_line;
    const size_t n = s.size();
    const bool escapes = !m_escape.empty();
    const uint64_t delimiterBytes = RepeatByte(m_delimiter);
    const uint64_t escapeBytes = escapes ? RepeatByte(m_escape[0]) : 0;
    size_t d = pos;
    for (; d + 8 <= n; d += 8) {
        uint64_t w;
        std::memcpy(&w, s.data() + d, sizeof w);
        const uint64_t atDelimiter = BytesEqual(w, delimiterBytes);
        const uint64_t atEscape = escapes ? BytesEqual(w, escapeBytes) : 0;
        if (atDelimiter) {
            const int first = __builtin_ctzll(atDelimiter);
            if (atEscape && __builtin_ctzll(atEscape) < first)
                escapeSeen = true;
            return d + static_cast<size_t>(first / 8);
        }
        if (atEscape)
            escapeSeen = true;
    }
    for (; d < n && s[d] != m_delimiter; ++d)
        if (escapes && s[d] == m_escape[0])
            escapeSeen = true;
    return d;
}

bool CCSVRecordReader::FieldEnds(std::vector<size_t>& ends) const
{
    ends.clear();
    const size_t n = m_line.size();
    if (m_hasQuote || (n && (std::memchr(m_line.data(), '\r', n) || std::memchr(m_line.data(), '\n', n))))
        return false;
    size_t pos = 0;
    for (;;) {
        bool escapeSeen = false;
        const size_t d = FindDelimiter(pos, escapeSeen);
        if (d >= n) {
            ends.push_back(n);  // the rest of the line, taken as it stands
            return true;
        }
        // A field holding the escape is rewritten: the full splitter does it.
        if (escapeSeen && std::string_view(m_line.data() + pos, d - pos).find(m_escape) != std::string_view::npos)
            return false;
        ends.push_back(d);
        pos = d + 1;
    }
}

void CCSVRecordReader::SplitFields(std::vector<std::string>& fields, bool& unterminatedQuote)
{
    // The strings of the previous line are reused, so a file read line by
    // line allocates little.
    size_t count = 0;
    auto next = [&fields, &count]() -> std::string& {
        if (count == fields.size())
            fields.emplace_back();
        return fields[count++];
    };
    struct Trim {
        std::vector<std::string>& f;
        size_t& n;
        ~Trim() { f.resize(n); }
    } trim{fields, count};
    unterminatedQuote = false;
    m_strayLineEnd = false;
    const std::string& s = m_line;
    const size_t n = s.size();
    // A CR or LF outside quotes stays in its field; the line is marked.
    const bool hasLineEnd = n && (std::memchr(s.data(), '\r', n) || std::memchr(s.data(), '\n', n));
    auto checkLineEnd = [this, hasLineEnd](const char* from, size_t size) {
        if (hasLineEnd && size && (std::memchr(from, '\r', size) || std::memchr(from, '\n', size)))
            m_strayLineEnd = true;
    };
    size_t pos = 0;
    for (;;) {
        if (m_hasQuote && pos < n && s[pos] == m_quote) {
            // A quoted field: to the closing quote, delimiters included.
            std::string& field = next();
            field.clear();
            size_t i = pos + 1;
            bool closed = false;
            while (i < n) {
                if (s[i] == m_quote) {
                    if (i + 1 < n && s[i + 1] == m_quote) {
                        field.push_back(m_quote);
                        i += 2;
                        continue;
                    }
                    closed = true;
                    ++i;
                    break;
                }
                field.push_back(s[i++]);
            }
            if (!closed)
                unterminatedQuote = true;
            // Anything between the closing quote and the delimiter stays.
            size_t d = s.find(m_delimiter, i);
            size_t stop = d == std::string::npos ? n : d;
            field.append(s, i, stop - i);
            checkLineEnd(s.data() + std::min(i, n), stop - std::min(i, n));
            if (d == std::string::npos)
                return;
            pos = d + 1;
            if (pos == n) {
                next().clear();
                return;
            }
            continue;
        }
        bool escapeSeen = false;
        const size_t d = FindDelimiter(pos, escapeSeen);
        if (d >= n) {
            // The rest of the line, taken as it stands.
            std::string& field = next();
            field.assign(s, pos < n ? pos : n, std::string::npos);
            checkLineEnd(field.data(), field.size());
            return;
        }
        std::string& field = next();
        field.assign(s, pos, d - pos);
        checkLineEnd(field.data(), field.size());
        if (escapeSeen && field.find(m_escape) != std::string::npos)
            ReplaceAllA(field, m_escape, std::string(1, m_delimiter));
        pos = d + 1;
    }
}
