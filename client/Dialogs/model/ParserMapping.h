// The state and rules of the field-mapping dialogs, free of any window: the
// target fields of the scheme's data kind, the source-column choice of each,
// the check before saving and its tips, and the save into the scheme. The
// delimited-text, dBase and ODBC dialogs each hold one of the models below
// with a parser of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "parser/IParser.h"
#include "parser/ParserRow.h"
#include "parser/ParserSchemesStore.h"
#include "parser/ParserTargetFields.h"

class CKVResourceDataWorker;
class CParserCSV;
class CParserDBF;
class CParserODBC;

// One code page of a code-page box.
struct CCodePageItem {
    int Code = 0;
    std::wstring Name;
    std::wstring Description;
    // "<code> - <name> (<description>)"
    std::wstring BoxText() const;
};

// The code pages offered for delimited text (14, windows-1251 fourth) and
// for dBase (cp866, windows-1251).
const std::vector<CCodePageItem>& DelimitedTextCodePages();
const std::vector<CCodePageItem>& DBaseCodePages();
// The box index of a code page; the index of windows-1251 when the list does
// not hold it (a loader without a code page reads the ANSI code page).
int CodePageBoxIndex(const std::vector<CCodePageItem>& pages, int code);

// The stock note of a loader dialog: the archive's template filled with the
// font size and the colour name. The template must hold exactly one integer
// conversion (%d or %i) followed by one text conversion (%s); "%%" is a
// percent sign. Any other template is shown as it is, as plain text.
struct CStockNote {
    std::wstring text;
    bool rich = false;  // the text is HTML
};
CStockNote FormatStockNote(const std::wstring& format, int fontSize, const std::wstring& colour);
// The note for a data kind: empty but for the stock kind (4), whose note is
// the archive entry (a missing entry gives none).
CStockNote LoadStockNote(CKVResourceDataWorker* resources, const std::wstring& entry, int dataKind,
                         int fontSize = 13);

// The information tip of a control: kind 0 a hint, 1 an error, 3 a passed
// check; an empty text shows no tip.
struct CInfoTip {
    int kind = 0;
    std::wstring text;
};

class CParserMappingModel {
public:
    // The dialog's own parser; `ids` tells which dialog's control ids the
    // target fields carry.
    CParserMappingModel(std::unique_ptr<IParser> parser, eTargetFieldDialog ids);
    virtual ~CParserMappingModel();
    CParserMappingModel(const CParserMappingModel&) = delete;
    CParserMappingModel& operator=(const CParserMappingModel&) = delete;

    // Keeps the scheme (not owned); its Type becomes the data kind when it
    // lies in 0..5.
    void SetScheme(CParserSchemesItem* scheme);
    // Builds the target fields of the data kind and loads the scheme's
    // binder JSON into the parser's binder.
    virtual void Open();
    // "Настройка соответствия полей (<scheme name>)"
    std::wstring Title() const;

    // The source-column boxes, one per target field of the kind: item 0 is
    // "Не назначено" once the box is filled, item k (k >= 1) stands for
    // binding k - 1 of the binder.
    struct CSourceBox {
        std::vector<std::wstring> items;
        int selected = -1;
    };

    size_t KindCount() const { return KindFields.size(); }
    const CParserTargetField& KindField(size_t i) const { return TargetFields[KindFields[i]]; }
    CSourceBox& Box(size_t i) { return Boxes[i]; }
    void Choose(size_t kindIndex, int item);

    // Fills the boxes from the preview row, or from the bindings without one,
    // and selects each field's bound column.
    void FillSourceColumns(const CParserRow* row);
    void ClearSourceColumns();
    // Every required field has a column, and no column feeds two fields.
    // Sets each field's CheckState.
    bool CheckTargetFields();
    CInfoTip TipFor(size_t kindIndex) const;
    // Writes the choices into the bindings and the binder JSON into the
    // scheme's Data; the scheme's template file name becomes `templateFile`.
    void SaveScheme(const std::wstring& templateFile);

    IParser& Parser() { return *m_parser; }
    IParserBinder& Binder() { return *m_parser->Binder; }

    CParserSchemesItem* Scheme = nullptr;
    int DataKind = -1;
    std::vector<CParserTargetField> TargetFields;
    std::vector<size_t> KindFields;  // positions in TargetFields
    std::vector<CSourceBox> Boxes;   // parallel to KindFields
    std::unique_ptr<CParserRow> PreviewRow;

    // Told whenever the boxes' items or selections changed.
    std::function<void()> OnBoxesChanged;

protected:
    void BoxesChanged();
    // Opens a template file and reads its first row into the preview; the
    // loader's error text when the file cannot be opened or read, else empty.
    std::wstring ReadFilePreview(const std::wstring& templateFile);

private:
    std::unique_ptr<IParser> m_parser;
    eTargetFieldDialog m_ids;
    std::vector<std::wstring> m_checkText;  // per kind field: why the check failed
};

// "Файл <path> не найден" unless the path names an existing file.
std::wstring MissingTemplateMessage(const std::wstring& path);

// The delimited-text dialog: template file, code page, the splitting
// settings of its page and a preview of the first data row.
class CParserCSVMappingModel : public CParserMappingModel {
public:
    CParserCSVMappingModel();

    void Open() override;
    CParserCSV& Csv();

    std::wstring TemplateFile;
    // Box index in DelimitedTextCodePages(): the loader's code page when
    // listed, else windows-1251.
    int CodePageIndex = 3;
    void SetCodePageIndex(int index);

    // The page's values as the scheme holds them.
    int PageFirstDataLine() const;
    int PageHeaderLine() const;
    std::wstring PageDelimiter() const;  // empty: the page keeps its own

    // A setting of the page changed: the bindings and the boxes are dropped.
    void OnFirstDataLineChanged(int line);
    void OnHeaderLineChanged(int line);
    void OnDelimiterChanged(const std::string& delimiter);

    // "Обновить": the message to show (nothing else changes), or empty after
    // reading the preview row.
    std::wstring Refresh();
    void Save();
};

// The dBase dialog: template file, one of two code pages, the preview.
class CParserDBFMappingModel : public CParserMappingModel {
public:
    CParserDBFMappingModel();

    void Open() override;
    CParserDBF& Dbf();

    std::wstring TemplateFile;
    int CodePageIndex = 1;  // in DBaseCodePages()
    void SetCodePageIndex(int index);

    std::wstring Refresh();
    void Save();
};

// The ODBC dialog: connection string, script, date format, the preview
// period. The connection string is shown with every password masked.
class CParserODBCMappingModel : public CParserMappingModel {
public:
    static constexpr const wchar_t* kPasswordMask = L"********";
    // A script file larger than this is not read.
    static constexpr uint64_t kMaxScriptFileSize = 64u << 20;

    CParserODBCMappingModel();

    void Open() override;
    CParserODBC& Odbc();

    // The connection string as the edit shows it: password values masked.
    std::wstring ConnectionText() const;
    // The edit's text: a password still masked keeps the password it stood
    // for (the one of the same attribute name, else of the same place).
    void SetConnectionText(const std::wstring& text);
    std::wstring DateFormatText() const;
    void SetDateFormatText(const std::wstring& text);
    std::wstring ScriptText() const;
    void SetScriptText(const std::wstring& text);
    // "Из файла": the file's bytes become the script; false (unchanged) when
    // it cannot be read or is too large.
    bool LoadScriptFile(const std::wstring& path);

    // The message that stops "Обновить" before anything runs; empty: go on.
    std::wstring PreviewRefusal() const;
    // The preview's reading: connects, runs the script for the period (days
    // at 00:00 UTC, seconds since 1970) and reads the first record. Runs on
    // a worker while the window waits; touches only the parser and its
    // binder. The error text on failure, else empty; `stopped` when the user
    // stopped it (nothing to show).
    struct CPreview {
        bool ok = false;
        bool stopped = false;
        std::wstring error;
        std::unique_ptr<CParserRow> row;
    };
    CPreview ReadPreview(int64_t dateFrom, int64_t dateTo);
    // On the window's thread before each preview's worker starts: the stop
    // of an earlier preview no longer holds.
    void BeginPreview();
    // Any thread: the preview under way stops (its query is cancelled) and
    // ends as stopped.
    void StopPreview();
    // Any thread, for good (the window ends): the preview's query stops and
    // the reading fails at once.
    void CancelPreview();
    // Back on the window's thread: shows a successful preview.
    void ApplyPreview(CPreview& preview);

    void Save();
};

// Days since 1970-01-01 to seconds at the start of that day (UTC).
inline int64_t DayStartSeconds(int64_t daysSince1970)
{
    return daysSince1970 * 86400;
}
