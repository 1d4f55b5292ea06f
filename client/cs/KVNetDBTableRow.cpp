// The cells of a row and its wire form; the database side is in
// KVNetDBTableRowDb.cpp.
#include "cs/KVNetDBTableRow.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "cs/KVNetMsgpack.h"
#include "cs/KVNetRowWire.h"
#include "shared/TextConv.h"
#include "shared/TypedValue.h"

// The kind tells how the value was allocated, so this has to run before the kind changes; the
// setters call it first for that reason. Kind and length stay as they are, and the null pointer
// makes a second call do nothing.
void CKVNetDBTableRowData::FreeValue()
{
    if (value == nullptr)
        return;
    switch (kind) {
    case Integer:
        FreeValuePayload(value, eValueType::Int64);
        break;
    case Float:
        FreeValuePayload(value, eValueType::Double);
        break;
    case Text:
        FreeValuePayload(value, eValueType::WString);
        break;
    case Blob:
        ::operator delete(value);
        break;
    default:
        break;  // no other kind ever holds a value
    }
    value = nullptr;
}

void CKVNetDBTableRowData::SetInt64(int64_t v)
{
    FreeValue();
    kind = Integer;
    length = -1;
    SetValueInt64(value, v);
}

void CKVNetDBTableRowData::SetDouble(double v)
{
    FreeValue();
    kind = Float;
    length = -1;
    SetValueDouble(value, v);
}

// An empty text and a NULL differ by the pointer: any text, even an empty one, has a buffer, while
// NULL has none. The hand-made buffer needs the same layout as MakeWStringBuffer's, since
// FreeValue releases both in the same way.
void CKVNetDBTableRowData::SetText(const std::wstring& text)
{
    FreeValue();
    kind = Text;
    length = -1;
    if (!text.empty()) {
        value = MakeWStringBuffer(text);
        return;
    }
    // The typed-value routines make no buffer for an empty text: this one
    // holds just the terminating zero, so the empty text stays a value.
    auto* buffer = new ValueBuffer{nullptr, nullptr};
    // The count includes the terminating zero, so an empty text has 1, not 0.
    buffer->pCount = new int32_t(1);
    buffer->pData = ::operator new(sizeof(char16_t));
    *static_cast<char16_t*>(buffer->pData) = 0;
    value = buffer;
}

// The old value is freed before the copy, so data must not point into this cell's own blob. With
// size 0 data is not read, but one byte is still allocated so that the empty blob has a value and
// is not taken for NULL.
void CKVNetDBTableRowData::SetBlob(const uint8_t* data, size_t size)
{
    FreeValue();
    kind = Blob;
    length = static_cast<int32_t>(size);
    value = ::operator new(size == 0 ? 1 : size);
    if (size > 0)
        std::memcpy(value, data, size);
}

void CKVNetDBTableRowData::SetNull()
{
    FreeValue();
    kind = Null;
    length = -1;
}

// Does not convert: a Float cell or a NULL gives 0, the same as a stored 0. A caller who must tell
// them apart looks at kind and value; GetDouble and GetText behave alike.
int64_t CKVNetDBTableRowData::GetInt64() const
{
    int64_t v = 0;
    if (kind == Integer && value)
        std::memcpy(&v, value, sizeof v);
    return v;
}

double CKVNetDBTableRowData::GetDouble() const
{
    double v = 0;
    if (kind == Float && value)
        std::memcpy(&v, value, sizeof v);
    return v;
}

std::wstring CKVNetDBTableRowData::GetText() const
{
    return kind == Text && value ? GetValueWString(value) : std::wstring();
}

CKVNetDBTableRow::~CKVNetDBTableRow()
{
    FreeValues();
    cells.clear();
}

// Cells are held by shared_ptr, but their values are freed here whoever else holds them. Another
// holder keeps the cell with its name and kind and finds a null value.
void CKVNetDBTableRow::FreeValues()
{
    for (auto& cell : cells)
        if (cell)
            cell->FreeValue();
}

// A row without columns gives an empty result, which Parse refuses, so it cannot be sent and read
// back. Each cell is dereferenced without a test, so none may be a null pointer here, unlike in
// FreeValues.
std::vector<uint8_t> CKVNetDBTableRow::Pack() const
{
    std::vector<uint8_t> out;
    if (columnCount == 0 || cells.empty())
        return out;
    KVNetByteWriter writer{out};
    // Declared outside the callback because the column returned for a text cell only views these
    // bytes; a local inside would be gone before the writer reads them.
    std::string text;  // the UTF-8 of the text cell at hand
    KVNetPackRow(writer, cells.size(), [&](size_t i, bool withValue) {
        const CKVNetDBTableRowData& cell = *cells[i];
        KVNetWireColumn column;
        column.name = cell.name;
        column.kind = cell.kind;
        column.length = cell.length;
        // Returns before nil is cleared when just the description is asked for or the cell is
        // NULL.
        if (!withValue || cell.value == nullptr)
            return column;
        column.nil = false;
        switch (cell.kind) {
        case CKVNetDBTableRowData::Integer:
            column.integer = cell.GetInt64();
            break;
        case CKVNetDBTableRowData::Float:
            column.real = cell.GetDouble();
            break;
        case CKVNetDBTableRowData::Text:
            text = WideToUtf8(cell.GetText());
            column.bytes = text;
            break;
        case CKVNetDBTableRowData::Blob:
            // Views the cell's own buffer without a copy, so the cell must not change while the
            // row is packed. A length of 0 or less gives an empty blob.
            column.bytes = std::string_view(static_cast<const char*>(cell.value),
                                            cell.length > 0 ? static_cast<size_t>(cell.length) : 0);
            break;
        default:
            column.nil = true;
            break;
        }
        return column;
    });
    return out;
}

namespace {

// Strings and blobs are read in place from the body; nothing is copied
// into the zone.
bool ReferenceInPlace(msgpack::type::object_type, std::size_t, void*)
{
    return true;
}

}  // namespace

// The body is the column count, then name, kind and length of each column, then one value for each
// in the same order: 1 + 4n objects, so 9 for two columns. Names, strings and blobs point into
// bytes, which has to outlive the view. After a false result the columns and values may be partly
// filled and are not to be used.
bool CKVNetRowView::Parse(const uint8_t* bytes, size_t size)
{
    m_columns.clear();
    m_values.clear();
    m_zone.clear();
    if (size == 0)
        return false;

    const char* data = reinterpret_cast<const char*>(bytes);
    const msgpack::unpack_limit limit = KVNetUnpackLimit(size, false);
    size_t offset = 0;
    // Takes one object and moves offset past it. Running out of bytes is raised as an exception,
    // so the catch below turns a short body and a wrong type alike into false.
    auto next = [&]() -> msgpack::object {
        if (offset >= size)
            throw std::runtime_error("row body ends early");
        return msgpack::unpack(m_zone, data, size, offset, &ReferenceInPlace, nullptr, limit);
    };

    try {
        const int32_t count = next().as<int32_t>();
        // Checked before the reserve, so a count read from the body cannot ask for an arbitrarily
        // large allocation.
        if (count < 1 || count > CKVNetDBTableRow::kMaxColumns)
            return false;
        m_columns.reserve(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) {
            Column column;
            const msgpack::object name = next();
            if (name.type != msgpack::type::STR)
                return false;
            column.name = std::string_view(name.via.str.ptr, name.via.str.size);
            column.kind = next().as<int32_t>();
            column.length = next().as<int32_t>();
            // Relies on Integer being the lowest kind and Null the highest; a kind numbered
            // outside that range would be refused.
            if (column.kind < CKVNetDBTableRowData::Integer || column.kind > CKVNetDBTableRowData::Null)
                return false;
            m_columns.push_back(column);
        }
        m_values.reserve(m_columns.size());
        for (const Column& column : m_columns) {
            const msgpack::object object = next();
            // A nil is accepted for each kind and stands for NULL in that column.
            if (object.type != msgpack::type::NIL) {
                switch (column.kind) {
                case CKVNetDBTableRowData::Integer:
                    object.as<int64_t>();  // throws unless it is one
                    break;
                case CKVNetDBTableRowData::Float:
                    // The conversion is made for its type check and the result dropped, so Unpack
                    // can repeat it without an error. An integer object passes too: 3 in a Float
                    // column becomes 3.0.
                    object.as<double>();
                    break;
                case CKVNetDBTableRowData::Text:
                    if (object.type != msgpack::type::STR)
                        return false;
                    break;
                case CKVNetDBTableRowData::Blob:
                    if (object.type != msgpack::type::BIN)
                        return false;
                    break;
                default:
                    return false;  // a NULL column with a value
                }
            }
            m_values.push_back(object);
        }
        if (offset != size)
            return false;  // more objects than the columns hold
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// The row is emptied first and filled only from a body that parsed completely, so after a false
// result it has no cells and a column count of 0. Values are copied out of the view, so bytes may
// go once this returns.
bool CKVNetDBTableRow::Unpack(const std::vector<uint8_t>& bytes, CKVNetDBTableRow& row)
{
    row.FreeValues();
    row.cells.clear();
    row.columnCount = 0;
    CKVNetRowView view;
    if (!view.Parse(bytes.data(), bytes.size()))
        return false;

    std::vector<std::shared_ptr<CKVNetDBTableRowData>> cells;
    cells.reserve(view.Columns().size());
    for (size_t i = 0; i < view.Columns().size(); ++i) {
        const CKVNetRowView::Column& column = view.Columns()[i];
        // A successful Parse stored one value per column, so the same index fits both lists.
        const msgpack::object& object = view.Values()[i];
        auto cell = std::make_shared<CKVNetDBTableRowData>();
        cell->name.assign(column.name.data(), column.name.size());
        cell->kind = column.kind;
        // The received length survives only for a NULL cell. The setters below replace it, with -1
        // or, for a blob, with the size that really arrived.
        cell->length = column.length;
        if (object.type != msgpack::type::NIL) {
            switch (column.kind) {
            case CKVNetDBTableRowData::Integer:
                cell->SetInt64(object.as<int64_t>());
                break;
            case CKVNetDBTableRowData::Float:
                cell->SetDouble(object.as<double>());
                break;
            case CKVNetDBTableRowData::Text:
                cell->SetText(Utf8ToWide(std::string(object.via.str.ptr, object.via.str.size)));
                break;
            default:  // a blob: Parse let no other kind have a value
                cell->SetBlob(reinterpret_cast<const uint8_t*>(object.via.bin.ptr), object.via.bin.size);
                break;
            }
        }
        cells.push_back(std::move(cell));
    }
    row.cells = std::move(cells);
    row.columnCount = static_cast<int32_t>(row.cells.size());
    return true;
}
