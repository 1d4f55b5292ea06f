/*
 * Holds the window-free logic behind the three field-mapping dialogs. A base model turns a
 * scheme's stored binder JSON into one source-column box per target field, checks the choices and
 * writes them back as JSON; the CSV, DBF and ODBC models add their own parser, settings and
 * preview reading. Control runs from SetScheme to Open, then through any number of previews and
 * choices, to CheckTargetFields and a save. Boxes, KindFields and the check texts are parallel
 * arrays, and box item k stands for binder column k - 1. The preview row refers to the parser's
 * binder, so it is dropped before that binder's columns are cleared or saved.
 */
#include "Dialogs/model/ParserMapping.h"

#include <cwctype>

#include "KVConnection.h"
#include "KVResourceDataWorker.h"
#include "parser/csv/ParserCSV.h"
#include "parser/dbf/ParserDBF.h"
#include "parser/odbc/ConnectionString.h"
#include "parser/odbc/ParserODBC.h"
#include "shared/FileUtils.h"
#include "shared/TextConv.h"

namespace {

// Item 0 of each filled box, which is why real columns start at item 1.
constexpr const wchar_t* kNotAssigned = L"Не назначено";

// Latin letters without case, as the binder compares names.
wchar_t LatinLower(wchar_t c)
{
    // Only A-Z is folded, independent of the locale: 'Q' becomes 'q', while Cyrillic letters pass
    // unchanged and so must match exactly.
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// An empty prefix matches any text; the size check up front keeps the loop inside `text`.
bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (LatinLower(text[i]) != LatinLower(prefix[i]))
            return false;
    return true;
}

// Equal lengths turn the prefix test into a test of the whole string.
bool EqualNoCase(const std::wstring& a, const std::wstring& b)
{
    return a.size() == b.size() && StartsWithNoCase(a, b);
}

}  // namespace

// For code page 866 this gives "866 - cp866 (OEM Russian; Cyrillic (DOS))".
std::wstring CCodePageItem::BoxText() const
{
    return std::to_wstring(Code) + L" - " + Name + L" (" + Description + L")";
}

// The order matters: the dialogs keep a position in this list, and the CSV model starts at index
// 3, windows-1251. Inserting an entry above that one means changing the default too. The list is
// built on the first call and lives until the program ends, so the reference stays valid.
const std::vector<CCodePageItem>& DelimitedTextCodePages()
{
    static const std::vector<CCodePageItem> pages = {
        {855, L"IBM855", L"OEM Cyrillic (primarily Russian)"},
        {866, L"cp866", L"OEM Russian; Cyrillic (DOS)"},
        {1200, L"utf-16", L"Unicode UTF-16, little endian byte order (BMP of ISO 10646)"},
        {1251, L"windows-1251", L"ANSI Cyrillic; Cyrillic (Windows)"},
        {10007, L"x-mac-cyrillic", L"Cyrillic (Mac)"},
        {12000, L"utf-32", L"Unicode UTF-32, little endian byte order"},
        {12001, L"utf-32BE", L"Unicode UTF-32, big endian byte order"},
        {20866, L"koi8-r", L"Russian (KOI8-R); Cyrillic (KOI8-R)"},
        {20880, L"IBM880", L"IBM EBCDIC Cyrillic Russian"},
        {21025, L"cp1025", L"IBM EBCDIC Cyrillic Serbian-Bulgarian"},
        {21866, L"koi8-u", L"Ukrainian (KOI8-U); Cyrillic (KOI8-U)"},
        {28595, L"iso-8859-5", L"ISO 8859-5 Cyrillic"},
        {65000, L"utf-7", L"Unicode (UTF-7)"},
        {65001, L"utf-8", L"Unicode (UTF-8)"},
    };
    return pages;
}

// Here windows-1251 sits at index 1, the starting index of the DBF model.
const std::vector<CCodePageItem>& DBaseCodePages()
{
    static const std::vector<CCodePageItem> pages = {
        {866, L"cp866", L"OEM Russian; Cyrillic (DOS)"},
        {1251, L"windows-1251", L"ANSI Cyrillic; Cyrillic (Windows)"},
    };
    return pages;
}

// One pass looks for the code and remembers where 1251 was seen in case the code is not found. In
// the delimited-text list 65001 gives 13, while the unlisted 1252 runs to the end and gives 3. A
// list without 1251 would fall back to 0.
int CodePageBoxIndex(const std::vector<CCodePageItem>& pages, int code)
{
    int ansi = 0;
    for (size_t i = 0; i < pages.size(); ++i) {
        if (pages[i].Code == code)
            return static_cast<int>(i);
        if (pages[i].Code == 1251)
            ansi = static_cast<int>(i);
    }
    return ansi;
}

// The template is expanded by hand rather than passed to a printf-style function, so a resource
// with unexpected conversions cannot read arguments that are not there. With size 13 and "blue",
// "%d px, %s, 100%%" becomes "13 px, blue, 100%" and is marked rich.
CStockNote FormatStockNote(const std::wstring& format, int fontSize, const std::wstring& colour)
{
    // The conversions in order: 'd' for the integer, 's' for the text.
    std::wstring out;
    // Records the conversions met so far; it goes from empty to "d" to "ds", and any other
    // sequence rejects the template.
    std::wstring seen;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != L'%') {
            out += format[i];
            continue;
        }
        // A lone '%' at the very end yields a null character here, which matches no conversion and
        // so ends in the plain-text return.
        const wchar_t next = i + 1 < format.size() ? format[i + 1] : L'\0';
        // Steps over the conversion letter, so the loop's own increment lands on the character
        // after it.
        ++i;
        if (next == L'%') {
            out += L'%';
        } else if ((next == L'd' || next == L'i') && seen.empty()) {
            seen += L'd';
            out += std::to_wstring(fontSize);
        } else if (next == L's' && seen == L"d") {
            seen += L's';
            out += colour;
        } else {
            // Reached for an unknown conversion, a text before the integer, or a repeat of either.
            // The untouched template is returned, not the half-filled output.
            return {format, false};
        }
    }
    // Catches templates that ended too early, such as one with only %d or with no conversion at
    // all.
    if (seen != L"ds")
        return {format, false};
    return {out, true};
}

CStockNote LoadStockNote(CKVResourceDataWorker* resources, const std::wstring& entry, int dataKind, int fontSize)
{
    if (dataKind != 4)
        return {};
    // A caller without a worker of its own gets the global one; if that is null too, the note is
    // empty.
    CKVResourceDataWorker* reader = resources ? resources : g_pResourceData;
    std::wstring format;
    if (!reader || !reader->GetWText(format, entry) || format.empty())
        return {};
    return FormatStockNote(format, fontSize, L"blue");
}

// ---------------------------------------------------------------------------

CParserMappingModel::CParserMappingModel(std::unique_ptr<IParser> parser, eTargetFieldDialog ids)
    : m_parser(std::move(parser)), m_ids(ids)
{
}

// m_parser is declared after PreviewRow and would therefore be destroyed first, leaving the row
// referring to a binder that is gone. The explicit reset reverses that order.
CParserMappingModel::~CParserMappingModel()
{
    // The row refers to the parser's binder.
    PreviewRow.reset();
}

// A null scheme or a Type outside 0..5 leaves the earlier DataKind in place. Call this before
// Open, which builds the field list from DataKind.
void CParserMappingModel::SetScheme(CParserSchemesItem* scheme)
{
    Scheme = scheme;
    if (scheme && scheme->Type >= 0 && scheme->Type <= 5)
        DataKind = scheme->Type;
}

// All fields are built, but only those whose section is shown for the kind are listed in
// KindFields. Without stored data the boxes stay empty and OnBoxesChanged is not called.
void CParserMappingModel::Open()
{
    TargetFields = MakeTargetFields(DataKind, m_ids);
    KindFields.clear();
    for (size_t i = 0; i < TargetFields.size(); ++i)
        if (SectionShownForKind(TargetFields[i].Section, DataKind))
            KindFields.push_back(i);
    // Both arrays are resized together with KindFields, since later code indexes all three with
    // the same number.
    Boxes.assign(KindFields.size(), CSourceBox{});
    m_checkText.assign(KindFields.size(), std::wstring());
    if (Scheme && !Scheme->Data.empty()) {
        Binder().LoadFromJsonText(Scheme->GetDataText());
        FillSourceColumns(nullptr);
    }
}

std::wstring CParserMappingModel::Title() const
{
    return L"Настройка соответствия полей (" + (Scheme ? Scheme->Name : std::wstring()) + L")";
}

// Item 0, "not assigned", is kept as a valid choice; any item outside the box becomes -1. The
// change callback is not called from here.
void CParserMappingModel::Choose(size_t kindIndex, int item)
{
    if (kindIndex >= Boxes.size())
        return;
    CSourceBox& box = Boxes[kindIndex];
    box.selected = item >= 0 && item < static_cast<int>(box.items.size()) ? item : -1;
}

void CParserMappingModel::BoxesChanged()
{
    if (OnBoxesChanged)
        OnBoxesChanged();
}

// Works in two steps: refill every box with the same items and no selection, then select from the
// binder. Choices that were not yet written into the binder are lost in a refill. With neither a
// row nor any binding, the items stay as they were.
void CParserMappingModel::FillSourceColumns(const CParserRow* row)
{
    const auto& columns = Binder().Columns;
    if (row) {
        std::vector<std::wstring> items{kNotAssigned};
        for (size_t i = 0; i < row->Size(); ++i) {
            // A row may hold more values than there are bindings; the extra ones are listed with
            // an empty name, as "[] - value".
            const std::string source = i < columns.size() ? columns[i]->SourceName : std::string();
            items.push_back(L"[" + AnsiToWide(source) + L"] - " + AnsiToWide(row->GetText(static_cast<int>(i))));
        }
        for (CSourceBox& box : Boxes)
            box = CSourceBox{items, -1};
    } else if (!columns.empty()) {
        std::vector<std::wstring> items{kNotAssigned};
        for (const IParserBinderOneColumn* column : columns)
            items.push_back(L"[" + AnsiToWide(column->SourceName) + L"]");
        for (CSourceBox& box : Boxes)
            box = CSourceBox{items, -1};
    }
    for (size_t i = 0; i < KindFields.size(); ++i) {
        const IParserBinderOneColumn* bound = Binder().FindColumnByTargetName(KindField(i).GetNameA());
        if (!bound)
            continue;
        // The closing bracket is part of the prefix, so a binding to SUM selects "[SUM] - 10" but
        // not "[SUM2] - 10". The same prefix fits both item forms, with and without a value.
        const std::wstring prefix = L"[" + AnsiToWide(bound->SourceName) + L"]";
        CSourceBox& box = Boxes[i];
        // Starts after "not assigned"; when two columns carry the same name, the first one is
        // selected.
        for (size_t k = 1; k < box.items.size(); ++k) {
            if (StartsWithNoCase(box.items[k], prefix)) {
                box.selected = static_cast<int>(k);
                break;
            }
        }
    }
    BoxesChanged();
}

void CParserMappingModel::ClearSourceColumns()
{
    for (CSourceBox& box : Boxes)
        box = CSourceBox{};
    BoxesChanged();
}

// CheckState becomes 1 for an error and 2 for a pass, and an optional field left unassigned
// passes. The whole list is walked even after a failure, so every field gets a fresh state for its
// tip.
bool CParserMappingModel::CheckTargetFields()
{
    bool ok = true;
    for (size_t i = 0; i < KindFields.size(); ++i) {
        CParserTargetField& field = TargetFields[KindFields[i]];
        const int chosen = Boxes[i].selected;
        m_checkText[i].clear();
        // Covers both -1, nothing selected, and 0, "not assigned".
        if (chosen < 1) {
            field.CheckState = field.Required ? 1 : 2;
        } else {
            field.CheckState = 2;
            // One source column feeds one target field: a binding carries
            // one target name, so a second field on it would be lost.
            for (size_t j = 0; j < i; ++j) {
                // Only earlier fields are compared, so the later one carries the error. If fields
                // 0 and 2 both chose item 3, field 0 passes and field 2 fails with the label of
                // field 0 in its text.
                if (Boxes[j].selected == chosen) {
                    field.CheckState = 1;
                    m_checkText[i] = L"Ошибка\nЭтот столбец уже выбран для поля «" + KindField(j).Label + L"»";
                    break;
                }
            }
        }
        if (field.CheckState == 1)
            ok = false;
    }
    return ok;
}

// Maps the check state to a tip kind: 0 stays 0, 1 stays 1, and 2 becomes 3. A field's own hint
// replaces the stock wording, except that the duplicate-column text takes precedence over it. The
// index is not checked, so it must be below KindCount().
CInfoTip CParserMappingModel::TipFor(size_t kindIndex) const
{
    const CParserTargetField& field = KindField(kindIndex);
    const std::wstring& hint = field.Hint;
    switch (field.CheckState) {
    case 0: return {0, hint.empty() ? L"Подсказка\nК данным" : hint};
    case 1:
        if (!m_checkText[kindIndex].empty())
            return {1, m_checkText[kindIndex]};
        return {1, hint.empty() ? L"Ошибка\nНе выбрано сопоставление с данными" : hint};
    case 2: return {3, hint.empty() ? L"Проверка пройдена\nДанные выбраны" : hint};
    default: return {0, hint};
    }
}

// Does not run the check itself; the caller is expected to have called CheckTargetFields first.
// Without a scheme only the preview is dropped.
void CParserMappingModel::SaveScheme(const std::wstring& templateFile)
{
    PreviewRow.reset();
    if (!Scheme)
        return;
    Scheme->SetTeplateFileName(templateFile);
    auto& columns = Binder().Columns;
    std::vector<bool> used(columns.size(), false);
    for (size_t i = 0; i < KindFields.size(); ++i) {
        const int chosen = Boxes[i].selected;
        // A box may list more items than there are bindings, and such a choice has no column to
        // write to.
        if (chosen < 1 || static_cast<size_t>(chosen) > columns.size())
            continue;
        // Item 0 is "not assigned", hence the shift by one: item 3 writes to columns[2] and stores
        // Number 2.
        IParserBinderOneColumn* column = columns[chosen - 1];
        ApplyTargetField(KindField(i), *column);
        column->Number = chosen - 1;
        used[chosen - 1] = true;
    }
    // Bindings that no field chose are reset before the JSON is made, so what they held before the
    // dialog is not saved as a live choice.
    for (size_t k = 0; k < columns.size(); ++k)
        if (!used[k])
            columns[k]->Reset();
    Scheme->SetData(Binder().SaveToJson());
}

// An empty path and a directory both count as not found.
std::wstring MissingTemplateMessage(const std::wstring& path)
{
    if (!path.empty() && FileExists(path) && !IsDirectory(path))
        return {};
    return L"Файл " + path + L" не найден";
}

// The old row goes before the parser is reset, because it refers to the parser's binder. The boxes
// are refilled even when opening fails; the row is then null and the items come from the bindings
// alone. A file that opens but yields no row, with ReadFailed unset, is not an error.
std::wstring CParserMappingModel::ReadFilePreview(const std::wstring& templateFile)
{
    PreviewRow.reset();
    Parser().Reset();
    const bool opened = Parser().Open(templateFile);
    CParserRow* row = nullptr;
    if (opened)
        Parser().ReadRow(&row);
    // Takes ownership of the raw pointer that ReadRow filled in.
    PreviewRow.reset(row);
    FillSourceColumns(PreviewRow.get());
    if (opened && !Parser().ReadFailed)
        return {};
    if (!Parser().LastError.empty())
        return Parser().LastError;
    return L"Не удалось прочитать файл " + templateFile;
}

// ---------------------------------------------------------------------------

CParserCSVMappingModel::CParserCSVMappingModel()
    : CParserMappingModel(std::make_unique<CParserCSV>(), eTargetFieldDialog::DelimitedText)
{
}

// The cast holds because the constructor gives the base a CParserCSV and nothing replaces it
// later.
CParserCSV& CParserCSVMappingModel::Csv()
{
    return static_cast<CParserCSV&>(Parser());
}

// The base call comes first: it loads the binder JSON, from which the code page is then read. An
// unlisted code page shows as windows-1251, and Save then writes 1251 into the binder.
void CParserCSVMappingModel::Open()
{
    CParserMappingModel::Open();
    if (Scheme)
        TemplateFile = Scheme->TeplateFileName;
    CodePageIndex = CodePageBoxIndex(DelimitedTextCodePages(), Csv().GetCSVBinder()->GetSourceEncodeCode());
}

// An index outside the list, such as -1 for a box without a selection, changes neither the index
// nor the binder.
void CParserCSVMappingModel::SetCodePageIndex(int index)
{
    const auto& pages = DelimitedTextCodePages();
    if (index < 0 || index >= static_cast<int>(pages.size()))
        return;
    CodePageIndex = index;
    Csv().GetCSVBinder()->SetSourceEncodeCode(pages[index].Code);
}

int CParserCSVMappingModel::PageFirstDataLine() const
{
    // Csv() is not const, so the const getters cast constness away; they only read.
    return const_cast<CParserCSVMappingModel*>(this)->Csv().GetCSVBinder()->FirstDataLine;
}

int CParserCSVMappingModel::PageHeaderLine() const
{
    return const_cast<CParserCSVMappingModel*>(this)->Csv().GetCSVBinder()->HeaderLine;
}

std::wstring CParserCSVMappingModel::PageDelimiter() const
{
    const std::string delimiter = const_cast<CParserCSVMappingModel*>(this)->Csv().GetCSVBinder()->TextDelimiter;
    // A control character shows as the escape the parser reads back.
    if (delimiter.size() == 1) {
        // The character is passed on as its decimal code after two zeros, so a tab, code 9, goes
        // in as "009". The cast to unsigned char keeps codes above 127 from turning negative.
        const std::wstring escaped = NormalizeDelimiter(L"00" + std::to_wstring(static_cast<unsigned char>(delimiter[0])));
        if (!escaped.empty() && escaped[0] == L'\\' && delimiter[0] < 0x20)
            return escaped;
    }
    return AnsiToWide(delimiter);
}

// The three setting handlers share one order: drop the row while the binder's columns still exist,
// clear the columns, store the setting, then empty the boxes. The boxes stay empty until the next
// Refresh.
void CParserCSVMappingModel::OnFirstDataLineChanged(int line)
{
    PreviewRow.reset();
    Binder().ClearColumns();
    Csv().GetCSVBinder()->FirstDataLine = line;
    ClearSourceColumns();
}

void CParserCSVMappingModel::OnHeaderLineChanged(int line)
{
    PreviewRow.reset();
    Binder().ClearColumns();
    Csv().GetCSVBinder()->HeaderLine = line;
    ClearSourceColumns();
}

void CParserCSVMappingModel::OnDelimiterChanged(const std::string& delimiter)
{
    PreviewRow.reset();
    Binder().ClearColumns();
    Csv().GetCSVBinder()->SetTextDelimiter(delimiter);
    ClearSourceColumns();
}

// The file is checked before anything is touched, so a wrong path leaves the current boxes and
// preview as they are.
std::wstring CParserCSVMappingModel::Refresh()
{
    std::wstring message = MissingTemplateMessage(TemplateFile);
    if (!message.empty())
        return message;
    Csv().AddUnmatchedColumns = true;
    return ReadFilePreview(TemplateFile);
}

// The code page is written into the binder first, because SaveScheme serialises the binder.
void CParserCSVMappingModel::Save()
{
    SetCodePageIndex(CodePageIndex);
    SaveScheme(TemplateFile);
}

// ---------------------------------------------------------------------------

CParserDBFMappingModel::CParserDBFMappingModel()
    : CParserMappingModel(std::make_unique<CParserDBF>(), eTargetFieldDialog::DBase)
{
}

// Valid for the same reason as in the CSV model: the constructor supplies a CParserDBF.
CParserDBF& CParserDBFMappingModel::Dbf()
{
    return static_cast<CParserDBF&>(Parser());
}

// As with delimited text, the binder must be loaded before its code page is looked up, here among
// two entries.
void CParserDBFMappingModel::Open()
{
    CParserMappingModel::Open();
    if (Scheme)
        TemplateFile = Scheme->TeplateFileName;
    CodePageIndex = CodePageBoxIndex(DBaseCodePages(), Dbf().GetDBFBinder()->GetSourceEncodeCode());
}

void CParserDBFMappingModel::SetCodePageIndex(int index)
{
    const auto& pages = DBaseCodePages();
    if (index < 0 || index >= static_cast<int>(pages.size()))
        return;
    CodePageIndex = index;
    Dbf().GetDBFBinder()->SetSourceEncodeCode(pages[index].Code);
}

std::wstring CParserDBFMappingModel::Refresh()
{
    std::wstring message = MissingTemplateMessage(TemplateFile);
    if (!message.empty())
        return message;
    Dbf().AddUnmatchedColumns = true;
    return ReadFilePreview(TemplateFile);
}

void CParserDBFMappingModel::Save()
{
    SetCodePageIndex(CodePageIndex);
    SaveScheme(TemplateFile);
}

// ---------------------------------------------------------------------------

CParserODBCMappingModel::CParserODBCMappingModel()
    : CParserMappingModel(std::make_unique<CParserODBC>(), eTargetFieldDialog::Odbc)
{
}

CParserODBC& CParserODBCMappingModel::Odbc()
{
    return static_cast<CParserODBC&>(Parser());
}

void CParserODBCMappingModel::Open()
{
    CParserMappingModel::Open();
}

// Only the shown copy is masked; the binder keeps the real string. An empty password is left
// empty, so the user can see that none is set.
std::wstring CParserODBCMappingModel::ConnectionText() const
{
    std::wstring text = AnsiToWide(const_cast<CParserODBCMappingModel*>(this)->Odbc().GetODBCBinder()->GetConnectionString());
    const auto attributes = kv::odbc::SplitConnectionString(text);
    // Goes from the last attribute to the first because the offsets belong to the unmasked text.
    // Masking a three-character value first would move everything behind it by five and spoil the
    // later offsets.
    for (auto it = attributes.rbegin(); it != attributes.rend(); ++it)
        if (kv::odbc::IsPasswordKey(it->key) && !it->value.empty())
            text.replace(it->valueBegin, it->valueEnd - it->valueBegin, kPasswordMask);
    return text;
}

// The counterpart of ConnectionText: each password value that still equals the mask is swapped for
// the stored one, and a newly typed password is kept as entered. The old string must be split
// before the binder is overwritten at the end.
void CParserODBCMappingModel::SetConnectionText(const std::wstring& text)
{
    CParserODBCBinder& binder = *Odbc().GetODBCBinder();
    const auto previous = kv::odbc::SplitConnectionString(AnsiToWide(binder.GetConnectionString()));
    // The n-th password attribute of a name takes the n-th one of that name
    // that the string held before.
    auto previousValue = [&previous](const std::wstring& key, int occurrence, std::wstring& value) {
        for (const auto& a : previous) {
            if (!kv::odbc::IsPasswordKey(a.key) || !EqualNoCase(a.key, key))
                continue;
            if (occurrence-- == 0) {
                value = a.value;
                return true;
            }
        }
        return false;
    };
    std::wstring result = text;
    const auto attributes = kv::odbc::SplitConnectionString(text);
    // Counts, for each attribute, the earlier ones of the same name. In "PWD=********;PWD=new" the
    // first gets 0 and the second 1, so the first takes back the first stored PWD.
    std::vector<int> occurrences(attributes.size(), 0);
    for (size_t i = 0; i < attributes.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (EqualNoCase(attributes[j].key, attributes[i].key))
                ++occurrences[i];
    // Back to front again, since the offsets refer to the text before any replacement. The
    // decrement inside the condition also handles an empty list with an unsigned counter.
    for (size_t n = attributes.size(); n-- > 0;) {
        const auto& a = attributes[n];
        if (!kv::odbc::IsPasswordKey(a.key) || a.value != kPasswordMask)
            continue;
        std::wstring password;
        if (!previousValue(a.key, occurrences[n], password))
            continue;
        // Braces let the password contain characters such as ';' that would otherwise end the
        // value, and a closing brace inside is doubled: p}1 becomes {p}}1}.
        std::wstring braced = L"{";
        for (wchar_t c : password) {
            braced += c;
            if (c == L'}')
                braced += L'}';
        }
        braced += L'}';
        result.replace(a.valueBegin, a.valueEnd - a.valueBegin, braced);
    }
    binder.SetConnectionString(WideToAnsi(result));
}

std::wstring CParserODBCMappingModel::DateFormatText() const
{
    return AnsiToWide(const_cast<CParserODBCMappingModel*>(this)->Odbc().GetODBCBinder()->GetDateFormat());
}

void CParserODBCMappingModel::SetDateFormatText(const std::wstring& text)
{
    Odbc().GetODBCBinder()->SetDateFormat(WideToAnsi(text));
}

std::wstring CParserODBCMappingModel::ScriptText() const
{
    return AnsiToWide(const_cast<CParserODBCMappingModel*>(this)->Odbc().GetODBCBinder()->GetSqlScript());
}

void CParserODBCMappingModel::SetScriptText(const std::wstring& text)
{
    Odbc().GetODBCBinder()->SetSqlScript(WideToAnsi(text));
}

// The size is tested before reading, so an oversized file is never loaded into memory; a file of
// exactly 64 MiB still passes. The bytes go to the binder without the conversion that
// SetScriptText applies to edited text.
bool CParserODBCMappingModel::LoadScriptFile(const std::wstring& path)
{
    if (path.empty() || IsDirectory(path) || FindFileSize(path) > kMaxScriptFileSize)
        return false;
    std::string bytes;
    if (!ReadFileToString(path, bytes))
        return false;
    Odbc().GetODBCBinder()->SetSqlScript(bytes);
    return true;
}

// The script is checked first, so its message is the one shown when both are missing.
std::wstring CParserODBCMappingModel::PreviewRefusal() const
{
    CParserODBCBinder& binder = *const_cast<CParserODBCMappingModel*>(this)->Odbc().GetODBCBinder();
    if (binder.GetSqlScript().empty())
        return L"Скрипт для получения данных не задан.";
    if (binder.GetConnectionString().empty())
        return L"Строка подключения не задана.";
    return {};
}

// Everything is returned in the CPreview rather than put into the model, because the boxes and
// PreviewRow belong to the window's thread. ApplyPreview moves the result over later.
CParserODBCMappingModel::CPreview CParserODBCMappingModel::ReadPreview(int64_t dateFrom, int64_t dateTo)
{
    CPreview preview;
    Parser().Reset();
    Odbc().AddUnmatchedColumns = true;
    Parser().DateFrom = dateFrom;
    Parser().DateTo = dateTo;
    if (!Parser().OpenSource(true)) {
        // Asked before the error text, so a stop by the user ends as `stopped` and not as a failed
        // query.
        if (Odbc().IsInterrupted()) {
            preview.stopped = true;
            return preview;
        }
        preview.error = Parser().GetLastErrorText();
        if (preview.error.empty())
            preview.error = L"Не удалось выполнить запрос.";
        return preview;
    }
    CParserRow* row = nullptr;
    Parser().ReadRow(&row);
    // Stays null when the query gave no record; the preview still counts as successful, and the
    // boxes are then filled from the bindings.
    preview.row.reset(row);
    preview.ok = true;
    return preview;
}

// Kept out of ReadPreview on purpose: clearing the stop on the worker could wipe out a StopPreview
// that arrived just after the worker started.
void CParserODBCMappingModel::BeginPreview()
{
    Odbc().Resume();
}

void CParserODBCMappingModel::StopPreview()
{
    Odbc().Interrupt();
}

void CParserODBCMappingModel::CancelPreview()
{
    Odbc().Cancel();
}

// A failed or stopped preview leaves the earlier row and boxes untouched. On success the row moves
// into the model and preview.row is left null.
void CParserODBCMappingModel::ApplyPreview(CPreview& preview)
{
    if (!preview.ok)
        return;
    PreviewRow = std::move(preview.row);
    FillSourceColumns(PreviewRow.get());
}

// This source has no template file, so the scheme's template name is set to empty.
void CParserODBCMappingModel::Save()
{
    SaveScheme(std::wstring());
}
