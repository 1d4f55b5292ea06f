#include "parser/ParserRow.h"

#include <charconv>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "shared/TextConv.h"

namespace {

using JsonValue = rapidjson::Value;
using JsonAllocator = rapidjson::Document::AllocatorType;

const char* SkipBlanks(const char* p)
{
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')
        ++p;
    return p;
}

// atol: leading blanks, optional sign, digits up to the first other
// character; kept within 32 bits.
int32_t ToInt32(const std::string& text)
{
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

// atof in the "C" locale whatever the process locale is; 0 when no number.
double ToDouble(const std::string& text)
{
    const char* p = SkipBlanks(text.c_str());
    if (*p == '+')
        ++p;
    const char* end = text.c_str() + text.size();
    double v = 0;
    auto [ptr, ec] = std::from_chars(p, end, v, std::chars_format::general);
    if (ec == std::errc::result_out_of_range)
        return std::strtod(p, nullptr);
    if (ec != std::errc())
        return 0;
    (void)ptr;
    return v;
}

// A decimal written with a comma ("3,5") is read as with a point.
double ToDecimal(std::string text)
{
    for (char& c : text)
        if (c == ',')
            c = '.';
    return ToDouble(text);
}

char FoldLatin(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualLatinNoCase(const std::string& a, const char* b)
{
    size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (FoldLatin(a[i]) != FoldLatin(b[i]))
            return false;
    return true;
}

bool EqualLatinNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && EqualLatinNoCase(a, b.c_str());
}

template <class T>
void* NewScalar(T value)
{
    void* p = ::operator new(sizeof(T));
    std::memcpy(p, &value, sizeof(T));
    return p;
}

int64_t FirstTime(const std::string& text, int64_t (*a)(const std::string&), int64_t (*b)(const std::string&),
                  int64_t (*c)(const std::string&))
{
    int64_t t = a(text);
    if (t == 0)
        t = b(text);
    if (t == 0)
        t = c(text);
    return t;
}

void* ConvertText(const std::string& text, eValueType type)
{
    switch (type) {
    case eValueType::Integer:
        return NewScalar<int32_t>(ToInt32(text));
    case eValueType::Int64:
        return NewScalar<int64_t>(std::strtoll(text.c_str(), nullptr, 10));
    case eValueType::UInt64:
        return NewScalar<uint64_t>(std::strtoull(text.c_str(), nullptr, 10));
    case eValueType::WString:
        return MakeWStringBuffer(AnsiToWide(text));
    case eValueType::String:
        return MakeStringBuffer(text);
    case eValueType::Float:
        return NewScalar<float>(static_cast<float>(ToDecimal(text)));
    case eValueType::Double:
    case eValueType::LongDouble:
        return NewScalar<double>(ToDecimal(text));
    case eValueType::Bool: {
        uint8_t b = (EqualLatinNoCase(text, "true") || EqualLatinNoCase(text, "yes") || text == "1") ? 1 : 0;
        return NewScalar<uint8_t>(b);
    }
    case eValueType::Date:
        return NewScalar<int64_t>(FirstTime(text, ParseDateTimeString, ParseDateString, ParseTimeString));
    case eValueType::Time:
        return NewScalar<int64_t>(FirstTime(text, ParseTimeString, ParseDateString, ParseDateTimeString));
    case eValueType::DateTime:
        return NewScalar<int64_t>(FirstTime(text, ParseDateString, ParseDateTimeString, ParseTimeString));
    default:
        return nullptr;
    }
}

JsonValue MakeString(const char* s, size_t n, JsonAllocator& a)
{
    return JsonValue(s, static_cast<rapidjson::SizeType>(n), a);
}

JsonValue FormatTimeValue(const void* payload, const wchar_t* format, JsonAllocator& a)
{
    int64_t t = 0;
    if (payload)
        std::memcpy(&t, payload, sizeof t);
    std::string text = WideToAnsi(FormatTime(&t, format, false));
    return MakeString(text.data(), text.size(), a);
}

// The JSON of a value. `inArray`: a missing value is written as the kind's
// zero instead of being left out. Returns false when nothing is written.
bool MakeJsonValue(const void* payload, eValueType type, bool inArray, JsonAllocator& a, JsonValue& out)
{
    bool missing = payload == nullptr;
    switch (type) {
    case eValueType::Integer: {
        if (missing && !inArray)
            return false;
        int32_t v = 0;
        if (!missing)
            std::memcpy(&v, payload, sizeof v);
        out.SetInt(v);
        return true;
    }
    case eValueType::Int64: {
        if (missing && !inArray)
            return false;
        int64_t v = 0;
        if (!missing)
            std::memcpy(&v, payload, sizeof v);
        out.SetInt64(v);
        return true;
    }
    case eValueType::UInt64: {
        if (missing && !inArray)
            return false;
        uint64_t v = 0;
        if (!missing)
            std::memcpy(&v, payload, sizeof v);
        out.SetUint64(v);
        return true;
    }
    case eValueType::WString: {
        std::string s = WideToAnsi(GetValueWString(payload));
        out = MakeString(s.data(), s.size(), a);
        return true;
    }
    case eValueType::String: {
        const auto* b = static_cast<const ValueBuffer*>(payload);
        if (!b || !b->pData || !b->pCount) {
            out.SetString("", 0, a);
            return true;
        }
        const char* s = static_cast<const char*>(b->pData);
        out = MakeString(s, strnlen(s, static_cast<size_t>(*b->pCount)), a);
        return true;
    }
    case eValueType::Float: {
        if (missing && !inArray)
            return false;
        float v = 0;
        if (!missing)
            std::memcpy(&v, payload, sizeof v);
        out.SetDouble(static_cast<double>(v));
        return true;
    }
    case eValueType::Double:
    case eValueType::LongDouble: {
        if (missing && !inArray)
            return false;
        double v = 0;
        if (!missing)
            std::memcpy(&v, payload, sizeof v);
        out.SetDouble(v);
        return true;
    }
    case eValueType::Bool: {
        if (missing && !inArray)
            return false;
        uint8_t v = 0;
        if (!missing)
            std::memcpy(&v, payload, sizeof v);
        out.SetBool(v != 0);
        return true;
    }
    case eValueType::Date:
    case eValueType::Time:
    case eValueType::DateTime:
        if (missing) {
            out.SetString("", 0, a);
            return true;
        }
        out = FormatTimeValue(payload, type == eValueType::Date ? L"%Y-%m-%d" : type == eValueType::Time ? L"%H:%M:%S" : L"%Y-%m-%d %H:%M:%S",
                              a);
        return true;
    default:
        return false;
    }
}

struct CParserRowArrayOfValues {
    std::string Name;
    JsonValue Array{rapidjson::kArrayType};

    void PushValue(const void* payload, eValueType type, JsonAllocator& a)
    {
        JsonValue v;
        if (MakeJsonValue(payload, type, true, a, v))
            Array.PushBack(v, a);
    }
};

struct CParserRowArrayOfObjects {
    std::string Name;
    std::vector<JsonValue> Objects;

    void SetMember(int index, const std::string& name, const void* payload, eValueType type, JsonAllocator& a)
    {
        if (index < 0)
            return;
        while (Objects.size() < static_cast<size_t>(index) + 1)
            Objects.emplace_back(rapidjson::kObjectType);
        JsonValue v;
        if (MakeJsonValue(payload, type, false, a, v))
            Objects[static_cast<size_t>(index)].AddMember(MakeString(name.data(), name.size(), a), v, a);
    }
};

template <class Group>
Group& FindGroup(std::vector<std::unique_ptr<Group>>& groups, const std::string& name)
{
    for (auto& g : groups)
        if (EqualLatinNoCase(g->Name, name))
            return *g;
    groups.push_back(std::make_unique<Group>());
    groups.back()->Name = name;
    return *groups.back();
}

}  // namespace

CParserRow::CParserRow(IParserBinder* binder) : Binder(binder)
{
    size_t n = binder ? binder->Columns.size() : 0;
    Values.assign(n, nullptr);
    Texts.resize(n);
}

CParserRow::~CParserRow()
{
    Clear();
}

bool CParserRow::SetValue(int i, const std::string& text)
{
    if (i < 0 || static_cast<size_t>(i) >= Values.size() || !Binder || static_cast<size_t>(i) >= Binder->Columns.size())
        return false;
    eValueType type = Binder->Columns[static_cast<size_t>(i)]->DataType;
    void* value = ConvertText(text, type);
    FreeValuePayload(Values[static_cast<size_t>(i)], type);
    Values[static_cast<size_t>(i)] = value;
    Texts[static_cast<size_t>(i)] = text;
    return true;
}

std::string CParserRow::GetText(int i) const
{
    if (i < 0 || static_cast<size_t>(i) >= Texts.size())
        return {};
    return Texts[static_cast<size_t>(i)];
}

const void* CParserRow::GetValue(int i) const
{
    if (i < 0 || static_cast<size_t>(i) >= Values.size())
        return nullptr;
    return Values[static_cast<size_t>(i)];
}

void CParserRow::Clear()
{
    for (size_t i = 0; i < Values.size(); ++i) {
        if (!Values[i])
            continue;
        eValueType type = (Binder && i < Binder->Columns.size()) ? Binder->Columns[i]->DataType : eValueType::Last;
        FreeValuePayload(Values[i], type);
    }
    Values.clear();
    Texts.clear();
}

void CParserRow::ToJson(rapidjson::Document& document) const
{
    auto& a = document.GetAllocator();
    if (!document.IsArray())
        document.SetArray();
    JsonValue row(rapidjson::kObjectType);
    std::vector<std::unique_ptr<CParserRowArrayOfValues>> valueGroups;
    std::vector<std::unique_ptr<CParserRowArrayOfObjects>> objectGroups;
    for (size_t i = 0; i < Values.size() && Binder && i < Binder->Columns.size(); ++i) {
        const IParserBinderOneColumn* b = Binder->Columns[i];
        if (b->TargetName.empty() || b->DataType == eValueType::Last)
            continue;
        if (!b->GroupName.empty() && b->GroupType != GroupNone) {
            if (b->GroupType == GroupArrayOfValues)
                FindGroup(valueGroups, b->GroupName).PushValue(Values[i], b->DataType, a);
            else if (b->GroupType == GroupArrayOfObjects)
                FindGroup(objectGroups, b->GroupName).SetMember(b->IndexInGroup, b->NameInGroup, Values[i], b->DataType, a);
            continue;
        }
        JsonValue v;
        if (MakeJsonValue(Values[i], b->DataType, false, a, v))
            row.AddMember(MakeString(b->TargetName.data(), b->TargetName.size(), a), v, a);
    }
    for (auto& g : valueGroups)
        row.AddMember(MakeString(g->Name.data(), g->Name.size(), a), g->Array, a);
    for (auto& g : objectGroups) {
        JsonValue array(rapidjson::kArrayType);
        array.Reserve(static_cast<rapidjson::SizeType>(g->Objects.size()), a);
        for (auto& o : g->Objects)
            array.PushBack(o, a);
        row.AddMember(MakeString(g->Name.data(), g->Name.size(), a), array, a);
    }
    document.PushBack(row, a);
}
