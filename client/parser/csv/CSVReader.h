// Line sources and the record reader of the delimited-text loader. The file
// source reads in large blocks and hands each line over in the ANSI code
// page. Its lines end as its first line does: at LF (CR LF and LF files),
// or, when the first line ends at a CR alone (files of older tools), at CR
// (a CR LF counting as one end). A line end of the other kind than the
// first line's (an LF alone in a CR LF file, a CR LF in an LF file) after
// text ends its line where the lines it separates are whole (as many fields
// as the header line, or the first data line when there is none, the lines
// the loader skips above it ending at every line end; or one more or one
// fewer where the longer ends with a delimiter; blank lines passed over, the
// end of the file counting as whole) or where it stands inside a quoted
// field. Anywhere else it is a line break in a field that is not quoted: it stands inside
// its line, and so does every later one up to a line end of the file's own
// kind, and the line fails at its first line. CRs just before a line's end belong to
// it (in all but CR-ended files), so a line of a stray CR alone is empty; a
// Ctrl-Z that ends the file is no text, and a line of nothing but blanks,
// line-end characters and Ctrl-Z is an empty line. A CR or LF inside a
// quoted field does not count as the first line's end when the loader
// names a quote character. A line longer than kCSVMaxLineBytes fails the
// read (CCSVLineFault), so the source's memory stays bounded, and so does a
// zero character (decoded in the file's code page: a file holding one is
// no text). The memory source takes its bytes
// as ANSI text and ends lines at LF. A CR or LF that is left inside a line
// outside quotes is no text of a field: the record reader tells it
// (LineHasStrayLineEnd) and the loader fails at that line.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class CCodePageDecoder;
class CFileStream;

// A file is read in blocks of this many bytes.
constexpr size_t kCSVReadBlockBytes = size_t(1) << 20;
// The most bytes a line of a file may hold, its line end not counted (in
// the file's own encoding): 4 MiB.
constexpr size_t kCSVMaxLineBytes = size_t(4) << 20;

// A line the file source cannot hand over as the file holds it (longer than
// kCSVMaxLineBytes, or holding a zero character): every read of the file
// fails so until the file is mended, unlike a failed read.
class CCSVLineFault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CCSVLineSource {
public:
    virtual ~CCSVLineSource() = default;
    // The next line without its line end, in the ANSI code page; false at
    // the end of the source. `malformed` tells that the line held bytes the
    // code page cannot decode (they were replaced). A read error raises
    // std::runtime_error with its text; the line it cut is not handed over.
    virtual bool NextLine(std::string& line, bool& malformed) = 0;
    // Back to the first line (after a byte-order mark); errors raise as
    // NextLine's do.
    virtual void Rewind() = 0;
    // The line end that followed the line handed over last, in the ANSI
    // code page ("" when none, or when the source does not tell): a quoted
    // field that runs past a line's end takes it.
    virtual const std::string& LastLineEnd() const
    {
        static const std::string none;
        return none;
    }
    // The next line goes on with a quoted field of the record taken so far,
    // which holds `fieldsSoFar` fields (the record reader tells it).
    virtual void ContinueQuotedField(int fieldsSoFar) { (void)fieldsSoFar; }
    // The delimiter and the quote character (quoted: one is set) of the
    // records, for a source that looks at them.
    virtual void SetQuoting(char delimiter, bool quoted, char quote)
    {
        (void)delimiter;
        (void)quoted;
        (void)quote;
    }
    // The line (from 0) whose fields tell whole lines from pieces of one:
    // the header line, or the first data line; the lines the loader skips
    // before it end at every line end, for a source that looks at them.
    virtual void SetFieldsLine(int line) { (void)line; }
};

// A file in a code page: 0 the ANSI code page, single-byte pages (1251, 866,
// 1252, ...), 65001 UTF-8, 1200/1201 UTF-16 and 12000/12001 UTF-32 of either
// byte order, and the multi-byte pages the system knows (936, 932, 949, 950,
// 54936, ...), decoded a line at a time. A byte-order mark at the start is
// skipped and, when it names UTF-8, UTF-16 or UTF-32, decides the decoding.
// A missing file reads as an empty one; a file that cannot be read raises
// std::runtime_error with the system's text, and so do a line longer than
// kCSVMaxLineBytes and a line holding a zero character (with its number).
class CCSVFileSource : public CCSVLineSource {
public:
    // Messages name `shownPath` when given, else `path`.
    CCSVFileSource(const std::wstring& path, int codePage, const std::wstring& shownPath = {});
    ~CCSVFileSource() override;
    bool NextLine(std::string& line, bool& malformed) override;
    void Rewind() override;
    void SetQuoting(char delimiter, bool quoted, char quote) override;
    void SetFieldsLine(int line) override { m_fieldsLine = line; }
    const std::string& LastLineEnd() const override { return m_lastLineEnd; }

private:
    enum class LineEnd { Unknown, LF, CRLF, CR };
    // Where the next byte `c` stands in the buffer at or after `from`; npos
    // when none up to the end of what was read. `seen` remembers the last
    // answer, so a byte that a file lacks is not looked for again in the
    // same bytes.
    struct ByteScan {
        size_t pos = 0;  // the byte found, or the end of the search that found none
        bool found = false;
    };
    size_t FindByte(char c, size_t from, ByteScan& seen) const;
    // The first unit of the file's line end (LF, or CR for files whose lines
    // end at CR) at or after `from` (npos: none up to the end).
    size_t FindLineEnd(size_t from);
    // Finds the first line's end (outside quotes) and keeps its kind.
    void DecideLineEnd();
    bool UnitIs(size_t at, char c) const;
    // The code unit at `at` when it is an ASCII character, else -1.
    int AsciiUnitAt(size_t at) const;
    bool Fill();
    bool TakeRawLine(const char*& raw, size_t& rawSize);
    // The size of the line of `size` units at m_begin without the CRs at its
    // end (not for CR-ended files) and a Ctrl-Z that ends the file.
    size_t LineSizeWithoutEnd(size_t size) const;
    // Whether the unit at `at` holds no text of a line: a blank (a tab only
    // when it is not the delimiter), a CR or a Ctrl-Z.
    bool IsBlankUnit(size_t at) const;
    // Whether the units in [from, to) hold text (not only blank units).
    bool HasText(size_t from, size_t to) const;
    // Whether the LF at `at` ends a line as the file's first line does: after
    // a CR in a CR LF file, without one in an LF file (an LF at m_begin
    // counts as one without a CR).
    bool IsOwnLineEnd(size_t at) const;
    // What a scan of the file's text found from a place on (offsets from
    // m_begin, so they hold when Fill moves the bytes).
    struct Piece {
        size_t end = std::string::npos;  // its LF (or the end of the file); npos: longer than a line may be
        int fields = 1;                  // of the record it began, so far
        bool text = false;               // holds more than blank units
        bool inQuotes = false;           // `end` stands inside a quoted field
        bool atFileEnd = false;          // runs to the end of the file, without a line end
    };
    // Scans from `from` to the first LF outside quotes (or to `stop`),
    // counting fields; `inQuotes`/`fields` give the record's state at `from`.
    // Reads ahead (moving the bytes) no further than the longest line.
    Piece ScanPiece(size_t from, bool inQuotes, int fields, size_t stop = std::string::npos);
    // The first piece holding text at or after `from`, blank lines ending
    // at line ends of the other kind passed over; one without text when a
    // blank line ending as the file's own do or the file's end comes first.
    Piece NextTextPiece(size_t from);
    // The fields of the line whose fields make lines whole (begun at
    // `from`), and whether its last is empty.
    void LearnFirstLine(size_t from, const Piece& line);
    // Whether the text from `from` to `end` ends with a delimiter (blanks
    // after it passed over): its last field is empty.
    bool EndsWithEmptyField(size_t from, size_t end) const;
    // A line of `fields` fields is whole: as many as the line learnt, one
    // fewer when that line's last is empty, or one more when the line's own
    // last is.
    bool IsWhole(int fields, bool emptyLast) const;
    // Whether a line end of the other kind at `found`, after text (an LF
    // alone in a CR LF file, a CR LF in an LF file), ends its line: where
    // the lines it separates are whole (as many fields as the line learnt)
    // or it stands inside a quoted field. Else it is a line break in a
    // field that is not quoted, and stays inside its line, which fails. Looks
    // no further than the next line; `found` follows the bytes when they move.
    bool OtherLineEndEndsLine(size_t& found);
    void ContinueQuotedField(int fieldsSoFar) override
    {
        m_continuedFields = fieldsSoFar;
    }
    [[noreturn]] void FailLongLine(bool loneLineFeed = false) const;
    size_t ReadBytes(void* data, size_t count);
    [[noreturn]] void FailRead(int32_t error) const;
    // A zero character in the line just taken: the file is no text.
    [[noreturn]] void FailZero() const;
    void Decode(const char* bytes, size_t size, std::string& line, bool& malformed);

    std::wstring m_path;
    std::unique_ptr<CFileStream> m_file;  // null when the file did not open
    std::unique_ptr<CCodePageDecoder> m_decoder;  // a multi-byte page
    int m_codePage = 0;   // after the byte-order mark's say
    int m_unit = 1;       // bytes per code unit: 1, 2 or 4
    bool m_bigEndian = false;
    bool m_identity = false;        // the bytes are ANSI already
    std::vector<char> m_table;      // single-byte page -> ANSI, 256 entries
    std::vector<bool> m_tableBad;
    long m_start = 0;               // offset after the byte-order mark
    std::vector<char> m_buffer;
    size_t m_begin = 0;
    size_t m_end = 0;
    bool m_eof = false;
    ByteScan m_lf;  // single-byte units: the scans for LF and CR
    ByteScan m_cr;
    LineEnd m_lineEnd = LineEnd::Unknown;  // decided once a file
    char m_delimiter = ',';
    bool m_quoted = false;
    char m_quote = 0;
    int m_lineCount = 0;  // lines handed over since the last rewind
    std::string m_lastLineEnd;  // after the line handed over last
    // The fields of the line that makes lines whole: the first line of text
    // from line m_fieldsLine on (-1: not known yet).
    int m_firstFields = -1;
    bool m_firstEndsEmpty = false;  // it ends with a delimiter
    int m_fieldsLine = 0;  // lines before it are skipped by the loader
    // The next line begins inside a quoted field of a record with this many
    // fields so far (0: it begins a record); set by the record reader.
    int m_continuedFields = 0;
    // The line found whole after a line end of the other kind: where its
    // LF stands (npos: none), so its bytes are counted once.
    size_t m_wholeLineEnd = std::string::npos;
};

class CCSVMemorySource : public CCSVLineSource {
public:
    // Takes the bytes up to the first zero byte.
    CCSVMemorySource(const char* bytes, size_t size);
    bool NextLine(std::string& line, bool& malformed) override;
    void Rewind() override;

private:
    std::string m_text;
    size_t m_pos = 0;
};

// Splits the current line into fields at one delimiter character. Inside a
// field the escape "##" stands for the delimiter. When a quote character is
// set, a field that begins with it runs to its closing quote, delimiters,
// CR and LF included (past the line's end: the line end and the next line
// join the record), and a doubled quote inside stands for one quote. A CR
// or LF outside quotes is kept where it stands, and the line tells that it
// holds one (the line source could not tell whether it ends a line).
class CCSVRecordReader {
public:
    explicit CCSVRecordReader(std::unique_ptr<CCSVLineSource> source) : m_source(std::move(source)) {}

    // Takes the next line: false at the end of the source, and also for an
    // empty line (`m_empty` tells them apart).
    bool ReadLine();
    void SkipLine();
    bool AtEnd() const { return m_atEnd; }
    bool LineWasEmpty() const { return !m_atEnd && m_line.empty(); }
    bool LineMalformed() const { return m_malformed; }
    // The current line, as split last, holds a CR or LF outside quotes.
    bool LineHasStrayLineEnd() const { return m_strayLineEnd; }
    // The first line of the current record, from 1; 0 before the first.
    int LineNumber() const { return m_recordLine; }
    // A line that is not empty was taken since the last rewind.
    bool SawContent() const { return m_sawContent; }
    const std::string& Line() const { return m_line; }
    void Rewind();

    void SetDelimiter(char delimiter, const std::string& escape);
    void SetQuote(char quote);
    // The line whose fields make lines whole (CCSVLineSource::SetFieldsLine).
    void SetFieldsLine(int line) { m_source->SetFieldsLine(line); }
    int CountDelimiters() const;
    std::string NextField();
    std::string RestOfLine() const;
    // All fields of the current line: `n` fields taken up to a delimiter,
    // then the rest of the line (the last element, possibly empty).
    void SplitFields(std::vector<std::string>& fields, bool& unterminatedQuote);
    // Where each field of the current line ends (the last one at the line's
    // end), for lines whose fields are their bytes as they stand; false,
    // leaving the work to SplitFields, when a quote character is set, a
    // field other than the last holds the escape, or the line holds a CR or
    // an LF.
    bool FieldEnds(std::vector<size_t>& ends) const;

private:
    size_t FindDelimiter(size_t pos, bool& escapeSeen) const;
    // The current line holds nothing but blanks (a tab only when it is not
    // the delimiter), CR, LF and Ctrl-Z: no text, an empty line.
    bool IsBlankLine() const;
    // Whether the current line ends inside a quoted field, scanning from
    // m_quoteScan (kept, so a record joined line by line is scanned once).
    bool EndsInsideQuotes();
    // A quoted field that runs past its line's end takes the line end and
    // the next line, up to its closing quote or the end of the source (or
    // kCSVMaxLineBytes: then the quote stays unclosed).
    void JoinQuotedLines();

    std::unique_ptr<CCSVLineSource> m_source;
    std::string m_line;
    size_t m_pos = 0;
    char m_delimiter = ',';
    std::string m_escape = "##";
    char m_quote = 0;
    bool m_hasQuote = false;
    bool m_atEnd = false;
    bool m_malformed = false;
    bool m_strayLineEnd = false;
    bool m_sawContent = false;
    int m_lineNumber = 0;   // the last line taken from the source
    int m_recordLine = 0;   // the first line of the current record
    size_t m_quoteScan = 0;
    bool m_scanInQuotes = false;
    int m_scanFields = 1;  // the fields of the record scanned so far
    std::string m_more;
};
