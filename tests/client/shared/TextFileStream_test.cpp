/*
 * Exercises a line reader for text files and the buffered file stream under it, by writing small
 * files to a temporary directory and comparing what comes back. Helpers build bytes in a chosen
 * encoding, a table runs one file per case through a read-until-end loop, and single tests cover
 * what the table cannot express: malformed units, buffer boundaries, read errors and a code page
 * changed midway. The last tests use the file stream alone and check positions, mixed reading and
 * writing, and how lost bytes are reported. Every test opens its own streams, so the tests may run
 * in any order.
 */
#include "shared/TextFileStream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "shared/TextConv.h"
#include "support/TempDir.h"

namespace {

std::string Cp1251(const std::wstring& text)
{
    return WideToAnsi(text, 1251);
}

// Serialises unit by unit, so the result does not depend on the byte order of the machine. A
// character beyond the BMP goes out as two surrogates, each swapped on its own: U+1F600 is D83D
// DE00, written big-endian as D8 3D DE 00. No byte order mark is added; a case that wants one puts
// it in front.
std::string Utf16(const std::wstring& text, bool bigEndian)
{
    std::string out;
    for (char16_t u : WideToUtf16(text)) {
        char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
}

// Takes one wchar_t as one code point, which holds where wchar_t has 32 bits, as on Linux. With
// 16-bit units a surrogate pair would come out as two separate characters.
std::string Utf32(const std::wstring& text, bool bigEndian)
{
    std::string out;
    for (wchar_t c : text) {
        auto v = static_cast<uint32_t>(c);
        char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
        out += bigEndian ? std::string{b[3], b[2], b[1], b[0]} : std::string(b, 4);
    }
    return out;
}

// The streams take wide paths, while the narrow path string is treated here as UTF-8.
std::wstring PathW(const std::filesystem::path& p)
{
    return Utf8ToWide(p.string());
}

// Reads the way the loader does: test the end, then read a line.
std::vector<std::wstring> ReadAll(CTextFileStream& text)
{
    std::vector<std::wstring> lines;
    // The guard bounds the loop, so a stream that never reports its end leads to a failed
    // comparison instead of a hanging test run.
    for (int guard = 0; !text.IsEOF() && guard < 100000; ++guard)
        lines.push_back(text.ReadLine());
    return lines;
}

// One file and the lines expected from it. The kind selects the line terminator; in the cases 0 is
// CR, 1 is LF, 2 is CR LF, 3 is LF CR, 4 is a blank followed by an opening parenthesis, and 5 is
// CR LF in the two- and four-byte encodings.
struct LineCase {
    const char* name;
    // A std::string because some files contain zero bytes; literals with such bytes must be given
    // their length, or they would end at the first zero.
    std::string bytes;
    int kind;
    unsigned codePage;
    std::vector<std::wstring> lines;
};

// The case's name stands for it in test output (a byte dump would carry
// addresses that change from run to run).
void PrintTo(const LineCase& c, std::ostream* out)
{
    *out << c.name;
}

class TextFileLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(TextFileLines, ReadsTheCaseLines)
{
    const LineCase& c = GetParam();
    kv::test::TempDir dir;
    kv::test::WriteFileBytes(dir / "in.txt", c.bytes);
    CTextFileStream text(PathW(dir / "in.txt"), c.kind, c.codePage);
    // A stream that failed to open is at its end at once and yields no lines, just what the empty
    // file expects, so the two have to be told apart here.
    ASSERT_TRUE(text.IsOpen());
    EXPECT_EQ(ReadAll(text), c.lines);
    // A read error also ends the loop, so the end alone does not prove that the file was read
    // completely.
    EXPECT_FALSE(text.HasFailed());
}

const std::string kCrLf = "\r\n";

// A terminator closes a line rather than separating two: a CR LF b CR LF gives two lines, not
// three. A lone CR or LF is text when the kind asks for the pair. A complete byte order mark is
// skipped even when it belongs to another encoding, but the cut-off EF BB is read as text.
// Terminators are matched by bytes, not by units: in 41 0D 00 0A 00 42 the match starts at offset
// 1, leaving one stray byte on each side, and both half units are dropped, which gives two empty
// lines.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextFileLines,
    ::testing::Values(
        LineCase{"Cp1251CrLfLastLineWithoutTerminator",
                 Cp1251(L"Привет, мир") + kCrLf + Cp1251(L"Анальгин №10") + kCrLf + Cp1251(L"конец"), 2, 1251,
                 {L"Привет, мир", L"Анальгин №10", L"конец"}},
        LineCase{"TrailingTerminatorGivesNoEmptyLine", "a\r\nb\r\n", 2, 1251, {L"a", L"b"}},
        LineCase{"TwoTerminatorsGiveEmptyLine", "a\r\n\r\nb", 2, 1251, {L"a", L"", L"b"}},
        LineCase{"LoneLfStaysInCrLfLine", "a\nb\r\nc\r", 2, 1251, {L"a\nb", L"c\r"}},
        LineCase{"KindCr", "a\rb\r", 0, 1251, {L"a", L"b"}},
        LineCase{"KindLf", "a\nb\r\n", 1, 1251, {L"a", L"b\r"}},
        LineCase{"KindLfCr", "a\n\rb\r\nc", 3, 1251, {L"a", L"b\r\nc"}},
        LineCase{"KindBlankParen", "a (b (", 4, 1251, {L"a", L"b"}},
        LineCase{"Cp866", WideToAnsi(L"Склад", 866) + "\r\n", 2, 866, {L"Склад"}},
        LineCase{"AnsiCodePageByZero", Cp1251(L"Цена") + "\r\n", 2, CP_ACP, {L"Цена"}},
        LineCase{"ZeroByteEndsSingleByteLine", std::string("ab\0cd\r\nx", 8), 2, 1251, {L"ab", L"x"}},
        LineCase{"Utf8Mark", "\xEF\xBB\xBF" + WideToUtf8(L"Привет") + "\r\nx", 2, CP_UTF8, {L"Привет", L"x"}},
        LineCase{"Utf8WithoutMark", WideToUtf8(L"€ 5") + "\n", 1, CP_UTF8, {L"€ 5"}},
        LineCase{"Utf16LeMark", "\xFF\xFE" + Utf16(L"Да\r\nНет", false), 5, 1200, {L"Да", L"Нет"}},
        LineCase{"Utf16BeMarkSwapsUnits", "\xFE\xFF" + Utf16(L"Я\U0001F600\r\nb\r\n", true), 5, 1201,
                 {L"Я\U0001F600", L"b"}},
        LineCase{"Utf32LeMark", std::string("\xFF\xFE\0\0", 4) + Utf32(L"Ж\r\nz", false), 5, 12000, {L"Ж", L"z"}},
        LineCase{"Utf32BeMark", std::string("\0\0\xFE\xFF", 4) + Utf32(L"Ж\r\nz", true), 5, 12001, {L"Ж", L"z"}},
        LineCase{"Utf7Mark", "+/v8-Hi +BC8-\r\nx", 2, 65000, {L"Hi Я", L"x"}},
        LineCase{"MarkNotFittingCodePageSkipped", "\xEF\xBB\xBF" "abc", 2, 1251, {L"abc"}},
        LineCase{"Utf16LeMarkWithoutZerosIsTwoBytes", "\xFF\xFE" "ab", 2, 1251, {L"ab"}},
        LineCase{"Utf7MarkWithoutDashIsFourBytes", "+/v8A", 2, 1251, {L"A"}},
        LineCase{"Utf7MarkNine", "+/v9A", 2, 1251, {L"A"}},
        LineCase{"Utf7MarkPlus", "+/v+A", 2, 1251, {L"A"}},
        LineCase{"Utf7MarkSlash", "+/v/A", 2, 1251, {L"A"}},
        LineCase{"Utf1Mark", "\xF7\x64\x4C" "A", 2, 1251, {L"A"}},
        LineCase{"UtfEbcdicMark", "\xDD\x73\x66\x73" "A", 2, 1251, {L"A"}},
        LineCase{"ScsuMark", "\x0E\xFE\xFF" "A", 2, 1251, {L"A"}},
        LineCase{"Bocu1Mark", "\xFB\xEE\x28" "A", 2, 1251, {L"A"}},
        LineCase{"Gb18030Mark", "\x84\x31\x95\x33" "A", 2, 1251, {L"A"}},
        LineCase{"BrokenMarkIsText", "\xEF\xBB" "A", 2, 1251, {L"п»A"}},
        LineCase{"EmptyFileHasNoLine", "", 2, 1251, {}},
        LineCase{"DoubleByteCodePageDecodesEmpty", "ab\r\ncd", 2, 936, {L"", L""}},
        // A file cut inside a UTF-16 unit: the half unit is dropped, the
        // characters before it stay.
        LineCase{"Utf16LeOddTrailingByteIsDropped", "\xFF\xFE" + Utf16(L"ab\r\nцd", false) + "\x41", 5, 1200,
                 {L"ab", L"цd"}},
        LineCase{"Utf16BeOddTrailingByteIsDropped", "\xFE\xFF" + Utf16(L"Я\r\nd", true) + "\x04", 5, 1201,
                 {L"Я", L"d"}},
        LineCase{"Utf16OddByteAfterTheLastTerminatorIsAnEmptyLine", "\xFF\xFE" + Utf16(L"ab\r\n", false) + "\x41", 5,
                 1200, {L"ab", L""}},
        LineCase{"Utf16OddByteAlone", "\xFF\xFE\x41", 5, 1200, {L""}},
        LineCase{"MisalignedUtf16TerminatorSplitsByBytes", std::string("\x41\x0D\x00\x0A\x00\x42", 6), 5, 1200,
                 {L"", L""}}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// Text is decoded in pieces, and a bad unit costs the whole piece it lies in: of the forty letters
// before it 32 survive, while the other 8 and the b behind it are lost. The terminator is still
// found, so the next line reads normally.
TEST(TextFileStream, BadUtf16KeepsWholePiecesBeforeTheError)
{
    kv::test::TempDir dir;
    std::wstring good(40, L'a');
    // The length is passed because the literal starts with a zero byte. In little-endian order 00
    // DC is the unit DC00, a low surrogate with no high one before it.
    std::string bytes = Utf16(good, false) + std::string("\x00\xDC", 2) + Utf16(L"b\r\nnext", false);
    kv::test::WriteFileBytes(dir / "in.txt", bytes);
    CTextFileStream text(PathW(dir / "in.txt"), 5, 1200);
    EXPECT_EQ(text.ReadLine(), std::wstring(32, L'a'));
    EXPECT_EQ(text.ReadLine(), L"next");
}

// Kind 5 has no terminator in a single-byte code page. The file opens, yet the stream is at its
// end from the start, so a reading loop stops without a line.
TEST(TextFileStream, NoTerminatorForCodePageEndsAtOnce)
{
    kv::test::TempDir dir;
    kv::test::WriteFileBytes(dir / "in.txt", "a\r\nb");
    CTextFileStream text(PathW(dir / "in.txt"), 5, 1251);
    EXPECT_TRUE(text.IsOpen());
    EXPECT_TRUE(text.IsEOF());
    EXPECT_EQ(text.ReadLine(), L"");
}

TEST(TextFileStream, MissingFileIsNotCreated)
{
    kv::test::TempDir dir;
    const auto path = dir / "absent.csv";
    CTextFileStream text(PathW(path), 2, 1251);
    EXPECT_FALSE(text.IsOpen());
    EXPECT_TRUE(text.IsEOF());
    EXPECT_EQ(text.ReadLine(), L"");
    // Asked after IsEOF and ReadLine, so it also shows that these calls keep the error of the
    // failed opening.
    EXPECT_EQ(text.GetLastError(), ENOENT);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// When the size is a multiple of the buffer, the last line ends exactly with a full buffer. A
// stream that noticed the end only on a further, empty read would report one more line here.
TEST(TextFileStream, SizeMultipleOfBufferGivesNoPhantomLine)
{
    for (size_t size : {size_t{1024}, CFileStream::kBufferSize, 3 * CFileStream::kBufferSize}) {
        kv::test::TempDir dir;
        // Lines of 14 bytes plus CR LF; the last one padded to fill the size.
        std::string bytes;
        size_t count = 0;
        // A numbered line takes 16 bytes, so stopping when fewer than 32 remain leaves 16 to 31
        // for the last line. For 1024 that makes 63 numbered lines, 1008 bytes, and then 14
        // letters z with CR LF.
        while (bytes.size() + 32 <= size) {
            // Counting from 100000000 keeps every number at nine digits and so every line at the
            // same length.
            bytes += "line-" + std::to_string(100000000 + count++) + "\r\n";
        }
        bytes += std::string(size - bytes.size() - 2, 'z') + "\r\n";
        ++count;
        ASSERT_EQ(bytes.size(), size);
        kv::test::WriteFileBytes(dir / "in.txt", bytes);
        CTextFileStream text(PathW(dir / "in.txt"), 2, 1251);
        auto lines = ReadAll(text);
        ASSERT_EQ(lines.size(), count) << size;
        // Takes the numbered lines and the final CR LF off the size: 1024 - 63 * 16 - 2 = 14.
        EXPECT_EQ(lines.back(), std::wstring(size - (count - 1) * 16 - 2, L'z'));

        // The same when the owner asks the file stream for the end.
        CTextFileStream again(PathW(dir / "in.txt"), 2, 1251);
        size_t read = 0;
        // The second condition lets one surplus line through, enough to make the count differ, and
        // then stops.
        while (!again.GetFileStream()->IsEOF() && read <= count) {
            again.ReadLineA();
            ++read;
        }
        EXPECT_EQ(read, count) << size;
    }
}

// The CR LF pair is split between two buffers, so a search confined to one buffer at a time would
// miss it. The second line spans more than two buffers and has to be put together from several
// reads.
TEST(TextFileStream, TerminatorAcrossBufferBoundary)
{
    kv::test::TempDir dir;
    const size_t b = CFileStream::kBufferSize;
    std::string bytes(b - 1, 'x');
    bytes += "\r\n";                       // CR is the last byte of the first buffer
    bytes += std::string(2 * b + 7, 'y');  // a line longer than the buffer
    bytes += "\r\nend";
    kv::test::WriteFileBytes(dir / "in.txt", bytes);
    CTextFileStream text(PathW(dir / "in.txt"), 2, 1251);
    auto lines = ReadAll(text);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::wstring(b - 1, L'x'));
    EXPECT_EQ(lines[1], std::wstring(2 * b + 7, L'y'));
    EXPECT_EQ(lines[2], L"end");
}

// IsEOF tells whether another line can come, HasFailed whether reading broke off. Both are true
// after an error, so a loop that tests only the end must ask HasFailed afterwards, or it takes a
// damaged file for a complete one.
TEST(TextFileStream, ReadErrorIsNotTheEnd)
{
    // Reading the start of a process's memory file fails with EIO.
    CTextFileStream text(L"/proc/self/mem", 2, 1251);
    ASSERT_TRUE(text.IsOpen());
    std::string line;
    EXPECT_FALSE(text.ReadLineA(line));
    EXPECT_TRUE(text.IsEOF());  // no further line, so a reading loop ends
    EXPECT_TRUE(text.HasFailed());
    EXPECT_EQ(text.GetLastError(), EIO);
    // The file stream ends too, so a loop over it stops, but tells why.
    EXPECT_TRUE(text.GetFileStream()->IsEOF());
    EXPECT_TRUE(text.GetFileStream()->HasFailed());
    // The empty string looks like an empty line; only HasFailed tells the difference.
    EXPECT_EQ(text.ReadLine(), L"");
}

// The result is in the ANSI code page whatever the file uses. The expected values need that code
// page to be 1251.
TEST(TextFileStream, ReadLineAConvertsToAnsiCodePage)
{
    kv::test::TempDir dir;
    kv::test::WriteFileBytes(dir / "u8.txt", "\xEF\xBB\xBF" + WideToUtf8(L"Анальгин €\r\n"));
    CTextFileStream text(PathW(dir / "u8.txt"), 2, CP_UTF8);
    EXPECT_EQ(text.ReadLineA(), Cp1251(L"Анальгин €"));

    kv::test::WriteFileBytes(dir / "cp.txt", Cp1251(L"Склад") + "\r\n");
    CTextFileStream same(PathW(dir / "cp.txt"), 2, 1251);
    EXPECT_EQ(same.ReadLineA(), Cp1251(L"Склад"));
    // The 1251 bytes are read as 866 on purpose. The expected value goes through the same
    // decoding, so bytes handed over without conversion would not match.
    CTextFileStream oem(PathW(dir / "cp.txt"), 2, 866);
    EXPECT_EQ(oem.ReadLineA(), WideToAnsi(CodePageToWide(Cp1251(L"Склад"), 866), CP_ACP));
}

TEST(TextFileStream, SetCodePageRereadsFromTheStart)
{
    kv::test::TempDir dir;
    kv::test::WriteFileBytes(dir / "in.txt", "\xEF\xBB\xBF" + WideToUtf8(L"Ёж\r\nb"));
    CTextFileStream text;
    ASSERT_TRUE(text.Open(PathW(dir / "in.txt"), 2, 1251));
    // Under 1251 each UTF-8 byte is a character of its own, so the two letters come back as four.
    // The mark is skipped all the same.
    EXPECT_EQ(text.ReadLine(), CodePageToWide(WideToUtf8(L"Ёж"), 1251));
    text.SetCodePage(CP_UTF8);
    EXPECT_EQ(text.GetCharSize(), 4);
    // The line already read comes again, now decoded properly: the change goes back to the start
    // of the text instead of continuing from the current position.
    EXPECT_EQ(ReadAll(text), (std::vector<std::wstring>{L"Ёж", L"b"}));
}

// For encodings of varying length the size is an upper bound, as 4 for UTF-8, while UTF-16 counts
// a single unit of 2 although a surrogate pair takes 4. An unknown code page gives 0, so a caller
// must check before dividing by the size.
TEST(TextFileStream, CharacterSizes)
{
    EXPECT_EQ(CodePageCharSize(1251), 1);
    EXPECT_EQ(CodePageCharSize(866), 1);
    EXPECT_EQ(CodePageCharSize(CP_ACP), 1);
    EXPECT_EQ(CodePageCharSize(1200), 2);
    EXPECT_EQ(CodePageCharSize(1201), 2);
    EXPECT_EQ(CodePageCharSize(12000), 4);
    EXPECT_EQ(CodePageCharSize(12001), 4);
    EXPECT_EQ(CodePageCharSize(CP_UTF8), 4);
    EXPECT_EQ(CodePageCharSize(65000), 5);
    EXPECT_EQ(CodePageCharSize(932), 2);
    EXPECT_EQ(CodePageCharSize(54936), 4);
    EXPECT_EQ(CodePageCharSize(4242), 0);
}

// Failure is -1 and not 0, because 0 is a valid position and a valid count. IsEOF is true, so a
// reading loop over a closed stream ends at once.
TEST(FileStream, ClosedStreamFailsWithNotOpen)
{
    CFileStream f;
    uint8_t b = 0;
    EXPECT_TRUE(f.IsEOF());
    EXPECT_EQ(f.Read(&b, 1), -1);
    EXPECT_EQ(f.GetLastError(), kStreamErrorNotOpen);
    EXPECT_EQ(f.Tell(), -1);
    EXPECT_EQ(f.Seek(0, CBaseStream::SeekBegin), -1);
    EXPECT_EQ(f.Write(&b, 1), -1);
    EXPECT_EQ(f.GetCapabilities(), 255u);
}

TEST(FileStream, ReadSeekTellAndWrite)
{
    kv::test::TempDir dir;
    const std::wstring path = PathW(dir / "data.bin");
    CFileStream f;
    ASSERT_TRUE(f.OpenForWriting(path));
    // An open stream refuses a second opening and stays usable with the first file, as the
    // following steps show.
    EXPECT_FALSE(f.OpenForWriting(path));
    EXPECT_EQ(f.GetLastError(), kStreamErrorNotOpen);
    std::wstring name;
    EXPECT_TRUE(f.GetName(name));
    EXPECT_EQ(name, path);

    // Larger than the buffer by 100 bytes, so position and size must be right even when a write
    // does not fit the buffer.
    std::string big(CFileStream::kBufferSize + 100, 'q');
    EXPECT_EQ(f.Write(big.data(), static_cast<int64_t>(big.size())), static_cast<int64_t>(big.size()));
    EXPECT_EQ(f.Tell(), static_cast<int64_t>(big.size()));
    EXPECT_EQ(f.GetSize(), static_cast<int64_t>(big.size()));
    EXPECT_EQ(f.Fill('z', 3), 3);

    EXPECT_EQ(f.Seek(2, CBaseStream::SeekBegin), 2);
    char got[4] = {};
    EXPECT_EQ(f.Read(got, 2), 2);
    EXPECT_EQ(std::string(got, 2), "qq");
    EXPECT_EQ(f.Tell(), 4);
    // Counts from the position the caller sees, 4, wherever buffering has left the file itself: 4
    // + 1 = 5. The A then replaces the byte at index 5.
    EXPECT_EQ(f.Seek(1, CBaseStream::SeekCurrent), 5);
    EXPECT_TRUE(f.WriteByte('A'));  // written at the logical position
    // The file holds the q block and three z, so three back from the end is the length of the
    // block.
    EXPECT_EQ(f.Seek(-3, CBaseStream::SeekEnd), static_cast<int64_t>(big.size()));
    // Asking for four bytes with three left is a short read, not an error.
    EXPECT_EQ(f.Read(got, 4), 3);
    EXPECT_EQ(std::string(got, 3), "zzz");
    EXPECT_TRUE(f.IsEOF());

    // The position was behind the z bytes, beyond the new end, and is pulled back to 10.
    EXPECT_EQ(f.SetSize(10), 10);
    EXPECT_EQ(f.Tell(), 10);
    f.Close();
    EXPECT_FALSE(f.IsOpen());
    // Compared after Close, because written bytes may sit in the buffer until then.
    EXPECT_EQ(kv::test::ReadFileBytes(dir / "data.bin"), "qqqqqAqqqq");

    // A file opened for reading takes no write.
    CFileStream r;
    ASSERT_TRUE(r.Open(path));
    EXPECT_EQ(r.GetSize(), 10);
    // Refused at the call itself and not left for Close, which succeeds below since no accepted
    // byte was lost.
    EXPECT_FALSE(r.WriteByte('x'));
    EXPECT_EQ(r.GetLastError(), EBADF);
    EXPECT_EQ(r.Write("xyz", 3), -1);
    EXPECT_TRUE(r.Close());
    EXPECT_EQ(kv::test::ReadFileBytes(dir / "data.bin"), "qqqqqAqqqq");
}

// Bytes a write took into the buffer that then cannot be stored (the device
// is full) are reported lost: by the write that fills the buffer, by the
// operation that empties it, and by Close.
TEST(FileStream, FailedWritesAreReported)
{
    // A Linux device that opens normally but fails writes with ENOSPC, so no disk has to be
    // filled.
    const std::wstring full = L"/dev/full";
    struct Case {
        const char* name;
        // A three-byte write succeeds because it only reaches the buffer; the next operation that
        // has to empty the buffer reports the loss. Close must fail as well, even when an earlier
        // call has already told of it.
        std::function<bool(CFileStream&)> step;  // true when the step reported the failure
    } cases[] = {
        {"Close", [](CFileStream& f) { return f.Write("abc", 3) == 3 && !f.Close(); }},
        {"a write that fills the buffer",
         [](CFileStream& f) {
             // Ten bytes more than the buffer holds, so the write itself meets the full device.
             // The failure stays with the stream: even the single byte after it is refused.
             const std::string big(CFileStream::kBufferSize + 10, 'b');
             return f.Write(big.data(), static_cast<int64_t>(big.size())) == -1 && f.Write("c", 1) == -1 && !f.Close();
         }},
        {"Seek", [](CFileStream& f) { return f.Write("abc", 3) == 3 && f.Seek(0, CBaseStream::SeekBegin) == -1 && !f.Close(); }},
        {"Read",
         [](CFileStream& f) {
             char c;
             return f.Write("abc", 3) == 3 && f.Read(&c, 1) == -1 && !f.Close();
         }},
        {"SetSize", [](CFileStream& f) { return f.Write("abc", 3) == 3 && f.SetSize(0) == -1 && !f.Close(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CFileStream f;
        ASSERT_TRUE(f.OpenForWriting(full));
        EXPECT_TRUE(c.step(f));
        // Each step ends with Close, so the error code has to outlive the closing, and the stream
        // must be closed although Close returned false.
        EXPECT_EQ(f.GetLastError(), ENOSPC);
        EXPECT_FALSE(f.IsOpen());
    }

    // A stream that stored everything closes without complaint, and a new
    // opening starts without the old failure.
    kv::test::TempDir dir;
    CFileStream f;
    ASSERT_TRUE(f.OpenForWriting(full));
    EXPECT_EQ(f.Write("abc", 3), 3);
    EXPECT_FALSE(f.Close());
    ASSERT_TRUE(f.OpenForWriting(PathW(dir / "ok.bin")));
    EXPECT_FALSE(f.HasWriteFailed());
    EXPECT_EQ(f.Write("abc", 3), 3);
    EXPECT_TRUE(f.Close());
    EXPECT_EQ(kv::test::ReadFileBytes(dir / "ok.bin"), "abc");
}

TEST(FileStream, WriteFromCopiesAnotherStream)
{
    kv::test::TempDir dir;
    std::string bytes(5000, '\0');
    // Since 7 is odd, the low byte of i * 7 runs through all 256 values before repeating, so zero
    // bytes and bytes above 127 are copied too.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    kv::test::WriteFileBytes(dir / "src.bin", bytes);
    CFileStream in, out;
    ASSERT_TRUE(in.Open(PathW(dir / "src.bin")));
    ASSERT_TRUE(out.OpenForWriting(PathW(dir / "dst.bin")));
    EXPECT_EQ(out.WriteFrom(in), 5000);
    out.Close();
    EXPECT_EQ(kv::test::ReadFileBytes(dir / "dst.bin"), bytes);
}

}  // namespace
