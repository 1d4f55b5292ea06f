#include "parser/IParser.h"

#include "parser/ParserRow.h"
#include "shared/DateTime.h"
#include "shared/FileUtils.h"
#include "shared/TextConv.h"

int IParser::FindColumnIndex(int sourcePosition) const
{
    if (!Binder)
        return -1;
    const auto& columns = Binder->Columns;
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i]->Number == sourcePosition)
            return static_cast<int>(i);
    return -1;
}

void IParser::SetLastErrorA(const std::string& text)
{
    LastError = AnsiToWide(text);
}

std::wstring LoaderReadErrorText(const std::wstring& path, int32_t error)
{
    // 0 is no error number: the I/O layer did not say which.
    std::wstring text = error != 0 ? GetErrorMessage(static_cast<uint32_t>(error)) : std::wstring();
    if (text.empty())
        text = L"error " + std::to_wstring(error);
    return L"Ошибка чтения файла " + path + L": " + text;
}

namespace {

// What a kind reads, for messages.
const wchar_t* KindReadName(eValueType type)
{
    switch (type) {
    case eValueType::Integer:
    case eValueType::Int64:
    case eValueType::UInt64: return L"целое число";
    case eValueType::Float:
    case eValueType::Double:
    case eValueType::LongDouble: return L"число";
    case eValueType::Date: return L"дата";
    case eValueType::Time: return L"время";
    case eValueType::DateTime: return L"дата и время";
    default: return L"значение";
    }
}

// The shapes a date or time column reads, for its message (a source whose
// export writes another shape is changed to write one of these); empty for
// other kinds. The full list of the date-and-time shapes is in the
// program's description.
std::wstring ReadShapes(eValueType type)
{
    const std::wstring dates = L"даты вида " + DateShapesText() +
                               L" (с временем: ДД.ММ.ГГГГ чч:мм:сс, ГГГГ-ММ-ДД чч:мм:сс, ГГГГ-ММ-ДДTчч:мм:сс "
                               L"и другие виды из описания программы)";
    switch (type) {
    case eValueType::Date:
    case eValueType::DateTime: return L"; читаются " + dates;
    case eValueType::Time: return L"; читается время вида " + TimeShapesText() + L", а также " + dates;
    default: return {};
    }
}

// A source's text as it may stand in a message: control characters shown
// as '?', and at most 100 characters of it.
std::wstring ShownText(const std::string& text)
{
    constexpr size_t kShown = 100;
    std::wstring wide = AnsiToWide(text.size() > 4 * kShown ? text.substr(0, 4 * kShown) : text);
    const bool cut = wide.size() > kShown || text.size() > 4 * kShown;
    if (wide.size() > kShown)
        wide.resize(kShown);
    for (wchar_t& c : wide)
        if (c < 0x20 || c == 0x7F)
            c = L'?';
    return cut ? wide + L"…" : wide;
}

}  // namespace

void IParser::FailRowValue(const CParserRow& row, int column, eRowFault fault)
{
    std::wstring text = RowPlace();
    std::wstring where;
    eValueType kind = eValueType::Last;
    if (Binder && column >= 0 && static_cast<size_t>(column) < Binder->Columns.size()) {
        const IParserBinderOneColumn* c = Binder->Columns[static_cast<size_t>(column)];
        kind = c->DataType;
        where = L"столбец " + std::to_wstring(c->Number + 1);
        if (!c->SourceName.empty() && c->SourceName != std::to_string(c->Number))
            where += L" «" + ShownText(c->SourceName) + L"»";
        if (!c->TargetName.empty() && c->TargetName != c->SourceName)
            where += L" (поле " + ShownText(c->TargetName) + L")";
    }
    if (!where.empty())
        text += text.empty() ? where : L", " + where;
    if (fault == eRowFault::BlankRequired) {
        text += L": обязательное значение не заполнено";
    } else {
        const std::string value = row.GetText(column);
        text += L": значение «" + ShownText(value) + L"» не читается как " + KindReadName(kind);
        // A date in a shape that is read names its range, not the shapes.
        text += DateTextOutOfRange(value, kind) ? L": читаются даты с 01.01.1970 по 31.12.3000" : ReadShapes(kind);
    }
    ReadFailed = true;
    SourceFault = true;
    SetLastError(text);
}
