/*
 * Reads delimited text from a file or from memory and hands it out as rows of the binder's
 * columns. Opening builds a record reader over a line source; the header step then ties field
 * positions to bindings, rewinds, and leaves the reader at the first data line. The row methods
 * share NextDataLine, which passes over empty lines, and one check of the split line. Their
 * outcome is shared state: when an open source gives false, ReadFailed tells a failure from the
 * normal end of the rows, and LastError holds the reason.
 */
#include "parser/csv/ParserCSV.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <stdexcept>

#include "Logger.h"
#include "parser/ParserRow.h"
#include "parser/ParserTypes.h"
#include "parser/csv/CSVReader.h"
#include "shared/TextConv.h"

// GetGuid returns this value and the binder's SaveToJson passes it on with the settings, so both
// have to keep using the same constant.
const GUID CParserCSV::Guid = {0xC0B660EA, 0x3258, 0x4BAC, {0xA5, 0xF6, 0x5B, 0xFC, 0xB5, 0xF2, 0xE1, 0xC2}};


CParserCSV::CParserCSV()
{
    // The base pointer refers to a member of this object. The destructor clears it because
    // m_binder is destroyed before the base class part is.
    Binder = &m_binder;
}

CParserCSV::~CParserCSV()
{
    Close();
    Binder = nullptr;
}

bool CParserCSV::IsSupportedExt(const std::string& extension)
{
    std::string e = LowerLatin(extension);
    return e == "csv" || e == ".csv" || e == "txt" || e == ".txt";
}

void CParserCSV::Close()
{
    // The error fields are left alone, so a failed open can close first and its error text still
    // stands afterwards.
    m_reader.reset();
    m_lineCounter = 0;
}

int CParserCSV::GetLineNumber() const
{
    return m_reader ? m_reader->LineNumber() : 0;
}

bool CParserCSV::Open(const std::wstring& path)
{
    return OpenCopy(path, path);
}

bool CParserCSV::OpenCopy(const std::wstring& copyPath, const std::wstring& shownPath)
{
    // Set before the reader is made, because a problem in the header line is already reported
    // during opening. Messages name the shown path, not the copy that is really read.
    m_sourceName = L"Файл " + shownPath;
    return OpenReader(true,
                      [&] { return std::make_unique<CCSVFileSource>(copyPath, m_binder.SourceEncode, shownPath); });
}

bool CParserCSV::OpenMemory(const char* bytes, size_t size)
{
    m_sourceName = L"Текст в памяти";
    // A null pointer becomes an empty text of size 0. Delimiter names are not converted on this
    // path, so the first character of the setting is the delimiter.
    return OpenReader(false, [&] { return std::make_unique<CCSVMemorySource>(bytes ? bytes : "", bytes ? size : 0); });
}

bool CParserCSV::OpenReader(bool convertDelimiterName, const std::function<std::unique_ptr<CCSVLineSource>()>& makeSource)
{
    LastError.clear();
    Reset();
    Close();
    // Cleared after Reset, which sets ReadFailed when a source still open from before cannot be
    // rewound.
    ReadFailed = false;
    SourceFault = false;
    // The first character is taken below without another check, so an empty setting has to stop
    // here.
    if (m_binder.TextDelimiter.empty()) {
        SetLastError(L"Разделитель текста не задан");
        return false;
    }
    try {
        // Only settings longer than one character are names or codes: "9" splits at the digit 9,
        // while "009" becomes a tab. The result is written back to the binder, so its settings
        // hold the converted character from then on.
        if (convertDelimiterName && m_binder.TextDelimiter.size() > 1)
            m_binder.SetTextDelimiter(ConvertDelimiterName(m_binder.TextDelimiter));
        m_reader = std::make_unique<CCSVRecordReader>(makeSource());
        m_reader->SetDelimiter(m_binder.TextDelimiter[0], "##");
        if (!m_binder.TextQuote.empty())
            m_reader->SetQuote(m_binder.TextQuote[0]);
        // Whole lines have the fields of the header line, or of the first
        // data line when there is none; not of a title skipped above them.
        if (m_binder.HeaderLine >= 0)
            m_reader->SetFieldsLine(m_binder.HeaderLine);
        else if (m_binder.HeaderLine == -1 && m_binder.FirstDataLine >= 1)
            m_reader->SetFieldsLine(m_binder.FirstDataLine);
        ProcessHeader();
        return true;
    } catch (const std::exception& e) {
        // After a failed open the reader is gone, so IsOpen gives false and the row methods refuse
        // to read.
        Close();
        SetLastErrorA(e.what());
        return false;
    }
}

bool CParserCSV::OpenSource(bool)
{
    return false;
}

bool CParserCSV::IsOpen()
{
    return m_reader != nullptr;
}

bool CParserCSV::Reset()
{
    if (!IsOpen())
        return false;
    try {
        ReadFailed = false;
        SourceFault = false;
        // The header step runs again, so a bad header line throws here too. The reader then stays
        // open, but ReadFailed is set.
        return Restart(true);
    } catch (const std::exception& e) {
        ReadFailed = true;
        SetLastErrorA(e.what());
        CLogger::Error(L"CParserCSV::Reset " + LastError);
        return false;
    }
}

bool CParserCSV::Restart(bool withHeader)
{
    m_lineCounter = 0;
    m_rowsTaken = 0;
    m_reader->Rewind();
    // ProcessHeader itself calls Restart, with false; running the header step for that call as
    // well would recurse without end.
    if (withHeader)
        ProcessHeader();
    return true;
}

void CParserCSV::SkipLines(int count)
{
    // A setting far beyond the source's end costs no more than its lines.
    for (int i = 0; i < count && !m_reader->AtEnd(); ++i) {
        m_reader->SkipLine();
        ++m_lineCounter;
    }
}

void CParserCSV::PositionAtHeader()
{
    if (m_binder.HeaderLine >= 1) {
        SkipLines(m_binder.HeaderLine);
    } else if (m_binder.HeaderLine == -1 && m_binder.FirstDataLine >= 1) {
        // Starts the counter one lower: with FirstDataLine 2 it goes from 0 to -1 and stands at 1
        // after the two skips.
        --m_lineCounter;
        SkipLines(m_binder.FirstDataLine);
    }
}

int64_t CParserCSV::LinesBeforeData() const
{
    // HeaderLine 2 with FirstDataLine 5 gives max(3, 5) = 5. The sum is made in 64 bits, so the
    // largest int setting does not overflow.
    const int64_t header = m_binder.HeaderLine >= 0 ? int64_t{m_binder.HeaderLine} + 1 : 0;
    // FirstDataLine counts only when HeaderLine is -1 or more, the same condition under which the
    // reader is moved to it.
    const int64_t start = m_binder.HeaderLine >= -1 && m_binder.FirstDataLine >= 1 ? m_binder.FirstDataLine : 0;
    return std::max(header, start);
}

void CParserCSV::CheckSomethingRead()
{
    // A file that holds the lines before its data and nothing after them (or
    // only empty lines) is an export of nothing: no failure. One that ends
    // before them, holding text, is not what the settings describe: its
    // lines may well be rows that were skipped.
    if (m_rowsTaken > 0 || !m_reader->SawContent())
        return;
    // At the end of the source the number of the last line is the count of lines. With 5 lines
    // before the data, a file of 3 lines fails and one of exactly 5 is an empty export.
    const int lines = m_reader->LineNumber();
    const int64_t before = LinesBeforeData();
    if (lines >= before)
        return;
    ReadFailed = true;
    SourceFault = true;
    SetLastError(m_sourceName + L": не прочитано ни одной строки данных (строк в файле: " + std::to_wstring(lines) +
                 L", строк перед данными по настройкам загрузчика: " + std::to_wstring(before) + L")");
    CLogger::Error(L"CParserCSV::ReadRow " + LastError);
}

void CParserCSV::MatchField(int position, const std::string& text)
{
    if (m_binder.MatchSourceField(position, text))
        return;
    if (!AddUnmatchedColumns)
        return;
    // The new binding carries the field's position in Number, which is how ReadRow finds it. The
    // binder owns it once appended.
    auto* column = new CParserCSVBinderOneColumn;
    column->Key = text;
    column->SourceName = text;
    column->Number = position;
    m_binder.AppendColumn(column);
}

void CParserCSV::ProcessHeader()
{
    // Works in two passes: the first reads one line to learn the fields, the second rewinds and
    // moves to where the rows start. Without the rewind the line used here would be lost to the
    // rows.
    PositionAtHeader();
    std::vector<std::string> fields;
    bool unterminated = false;
    if (m_binder.HeaderLine >= 0) {
        if (m_reader->ReadLine()) {
            // The split has to come before the problem check, since only the split tells whether a
            // quote was left open.
            m_reader->SplitFields(fields, unterminated);
            // A header whose names are not what the file holds ties no column
            // right: the file is not opened.
            if (const wchar_t* problem = LineProblem(unterminated))
                throw std::runtime_error(WideToAnsi(RowPlace() + L": " + problem));
            for (size_t i = 0; i < fields.size(); ++i) {
                // The text after the last delimiter counts only when not empty.
                if (i + 1 == fields.size() && i > 0 && fields[i].empty())
                    break;
                MatchField(static_cast<int>(i), fields[i]);
            }
            ++m_lineCounter;
        }
        // After the rewind FirstDataLine counts from the start of the source, not from the header:
        // HeaderLine 0 with FirstDataLine 1 starts right below the header.
        Restart(false);
        if (m_binder.FirstDataLine >= 1) {
            --m_lineCounter;
            SkipLines(m_binder.FirstDataLine);
        }
        return;
    }
    // Without a header line the first data line only shows how many fields there are, and their
    // positions "0", "1" and so on serve as names. Its problems are not checked here, because the
    // same line is read again as a row.
    if (m_reader->ReadLine()) {
        m_reader->SplitFields(fields, unterminated);
        for (size_t i = 0; i < fields.size(); ++i) {
            if (i + 1 == fields.size() && i > 0 && fields[i].empty())
                break;
            MatchField(static_cast<int>(i), std::to_string(i));
        }
    }
    Restart(false);
    PositionAtHeader();
}

bool CParserCSV::NextDataLine()
{
    // An empty line ends nothing: it is passed over and reading goes on.
    try {
        for (;;) {
            // ReadLine gives false both for an empty line and at the end of the source; AtEnd
            // tells the two apart.
            if (m_reader->ReadLine())
                return true;
            if (m_reader->AtEnd()) {
                CheckSomethingRead();
                return false;
            }
            ++m_lineCounter;
        }
    } catch (const std::exception& e) {
        ReadFailed = true;
        // A CCSVLineFault puts the blame on the source's content; another exception is a failed
        // read without that mark.
        SourceFault = dynamic_cast<const CCSVLineFault*>(&e) != nullptr;
        SetLastErrorA(e.what());
        CLogger::Error(L"CParserCSV::NextDataLine " + LastError);
        return false;
    }
}

bool CParserCSV::ReadRow(CParserRow** row)
{
    // Cleared first, so the caller finds null after each way of failing below.
    if (row)
        *row = nullptr;
    if (!row || !IsOpen() || !NextDataLine())
        return false;
    auto* result = new CParserRow(&m_binder);
    std::vector<std::string>& fields = m_fields;
    bool unterminated = false;
    // Fields that are their bytes as they stand go from the line straight
    // into the row; others (quoted, escaped) are made by the splitter.
    const bool plain = m_reader->FieldEnds(m_fieldEnds);
    if (!plain)
        m_reader->SplitFields(fields, unterminated);
    const size_t count = plain ? m_fieldEnds.size() : fields.size();
    // Field i goes to the first binding whose Number is i.
    const auto& columns = m_binder.Columns;
    // Walking the bindings backwards lets the lowest index win: if bindings 1 and 4 both have
    // Number 2, 4 is written first and 1 replaces it. Numbers outside the line's fields are passed
    // over.
    m_columnOfField.assign(count, -1);
    for (size_t c = columns.size(); c-- > 0;) {
        const int number = columns[c]->Number;
        if (number >= 0 && static_cast<size_t>(number) < count)
            m_columnOfField[static_cast<size_t>(number)] = static_cast<int>(c);
    }
    const std::string& line = m_reader->Line();
    size_t start = 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t end = plain ? m_fieldEnds[i] : 0;
        // With delimiter ";" the line "a;bc;" has ends 1, 4 and 5. The starts are 0, 2 and 5, so
        // the last size is 0 and that field is dropped.
        const size_t size = plain ? end - start : fields[i].size();
        bool last = i + 1 == count;
        if (last && size == 0 && i > 0)
            break;
        const int j = m_columnOfField[i];
        if (j >= 0) {
            if (plain)
                result->SetFreshText(static_cast<size_t>(j), line.data() + start, size);
            else
                result->SetValue(j, fields[i]);
        }
        start = end + 1;
    }
    // The line is judged only after its fields were set, so the row built from it has to be
    // deleted before leaving.
    if (FailAtLineProblem(unterminated)) {
        delete result;
        return false;
    }
    ++m_lineCounter;
    ++m_rowsTaken;
    *row = result;
    return true;
}

const wchar_t* CParserCSV::LineProblem(bool unterminatedQuote) const
{
    // A line break outside quotes is told first: a quote after it in the
    // line it joined may be left open only for that.
    if (m_reader->LineHasStrayLineEnd())
        return L"знак возврата каретки (CR) или перевода строки (LF) внутри строки, вне кавычек: строки файла должны "
               L"кончаться LF или CR LF (или все CR, если так кончается его первая строка), а такой знак внутри поля "
               L"— стоять в кавычках, названных в настройках загрузчика";
    if (unterminatedQuote)
        return L"не закрыты кавычки";
    if (m_reader->LineMalformed())
        return L"недопустимые символы в кодировке файла";
    return nullptr;
}

// The reader is not closed here, so a caller that gets no row must look at ReadFailed to know the
// rows did not simply end.
bool CParserCSV::FailAtLineProblem(bool unterminatedQuote)
{
    const wchar_t* problem = LineProblem(unterminatedQuote);
    if (!problem)
        return false;
    // The field texts of such a line are not what the source holds: the
    // rows end here, so the kind fails at this line.
    ReadFailed = true;
    SourceFault = true;
    SetLastError(RowPlace() + L": " + problem);
    CLogger::Error(L"CParserCSV::ReadRow " + LastError);
    return true;
}

std::wstring CParserCSV::RowPlace() const
{
    return m_sourceName + L", строка " + std::to_wstring(GetLineNumber());
}

bool CParserCSV::ReadHeader(std::map<IParserBinderOneColumn*, std::string>& texts)
{
    if (!IsOpen() || !NextDataLine())
        return false;
    std::vector<std::string> fields;
    bool unterminated = false;
    m_reader->SplitFields(fields, unterminated);
    if (FailAtLineProblem(unterminated))
        return false;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i + 1 == fields.size() && i > 0 && fields[i].empty())
            break;
        int j = FindColumnIndex(static_cast<int>(i));
        // Fields without a binding are left out. The map is not cleared first, so entries already
        // in it stay unless a field replaces them.
        if (j >= 0)
            texts[m_binder.Columns[static_cast<size_t>(j)]] = fields[i];
    }
    ++m_lineCounter;
    ++m_rowsTaken;
    return true;
}

bool CParserCSV::ReadRowTexts(std::vector<std::string>& texts)
{
    if (!IsOpen() || !NextDataLine())
        return false;
    std::vector<std::string> fields;
    bool unterminated = false;
    m_reader->SplitFields(fields, unterminated);
    if (FailAtLineProblem(unterminated))
        return false;
    // "a;b;" gives two texts, as in ReadRow, but a single empty field is kept. The texts are
    // appended to what the caller's vector already holds.
    if (fields.size() > 1 && fields.back().empty())
        fields.pop_back();
    for (auto& f : fields)
        texts.push_back(std::move(f));
    ++m_lineCounter;
    ++m_rowsTaken;
    return true;
}

std::string CParserCSV::GetName()
{
    return "ParserCSV";
}

std::string CParserCSV::GetDescription()
{
    return WideToAnsi(L"Разбор текстовых файлов с разделителем");
}

GUID CParserCSV::GetGuid()
{
    return Guid;
}

bool CParserCSV::IsFileBased()
{
    return true;
}

bool CParserCSV::UsesDateRange()
{
    return false;
}

IParser* CParserCSVFactory::Create()
{
    return new CParserCSV;
}
