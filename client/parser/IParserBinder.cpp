/*
 * Holds the column bindings of one loader and moves them to and from the binder JSON. Loading
 * parses the text, checks its numbers against the limits, and only then lets the loader type's
 * callbacks take the settings and make and store each binding. Saving runs the other way and
 * leaves out bindings that lack what a later load needs. Source fields are tied to the bindings by
 * name first and by position second. The binder owns its bindings and deletes them.
 */
#include "parser/IParserBinder.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "shared/JsonXmlHelpers.h"
#include "shared/TextConv.h"

namespace {

// A whole number in [low, high].
bool WholeNumberIn(const rapidjson::Value& v, double low, double high)
{
    if (v.IsInt64())
        return v.GetInt64() >= low && v.GetInt64() <= high;
    if (v.IsUint64())
        return static_cast<double>(v.GetUint64()) <= high && low <= 0;
    // Reached by numbers not stored as 64-bit integers. GetDouble needs a number, which the caller
    // has checked. 3.0 passes as whole, 2.5 does not.
    const double d = v.GetDouble();
    return d == std::floor(d) && d >= low && d <= high;
}

std::string NumberText(const rapidjson::Value& v)
{
    if (v.IsInt64())
        return std::to_string(v.GetInt64());
    if (v.IsUint64())
        return std::to_string(v.GetUint64());
    char text[40];
    std::snprintf(text, sizeof(text), "%.17g", v.GetDouble());
    return text;
}

}  // namespace

bool CheckBinderJsonLimits(const rapidjson::Value& bind, std::string& error)
{
    if (!bind.IsObject())
        return true;
    size_t columns = 0;
    for (auto m = bind.MemberBegin(); m != bind.MemberEnd(); ++m) {
        // Members that are not objects are settings and do not count, the same split that
        // LoadJsonCommon makes; the 4097th object is refused.
        if (!m->value.IsObject())
            continue;
        if (++columns > kMaxBinderColumns) {
            error = WideToAnsi(L"Слишком много привязок: больше " + std::to_wstring(kMaxBinderColumns));
            return false;
        }
        // For IndexInGroup, -1 means none, and 1023 caps a row's group at 1024 objects, since
        // CParserRow::ToJson fills the list up to the index.
        struct Limit {
            const char* member;
            double low, high;
        } limits[] = {{"Number", INT_MIN, INT_MAX}, {"GroupType", INT_MIN, INT_MAX}, {"IndexInGroup", -1, kMaxIndexInGroup}};
        for (const Limit& limit : limits) {
            // An absent member or one that is not a number passes, because JsonReadInt will not
            // take it either and the binding keeps its default.
            auto v = m->value.FindMember(limit.member);
            if (v == m->value.MemberEnd() || !v->value.IsNumber() || WholeNumberIn(v->value, limit.low, limit.high))
                continue;
            error = WideToAnsi(L"Привязка \"") + std::string(m->name.GetString(), m->name.GetStringLength()) + "\": " +
                    limit.member + " " + NumberText(v->value) +
                    WideToAnsi(L" вне допустимых пределов (от " + std::to_wstring(static_cast<long long>(limit.low)) +
                               L" до " + std::to_wstring(static_cast<long long>(limit.high)) + L")");
            return false;
        }
    }
    return true;
}

void IParserBinderOneColumn::Reset()
{
    Number = -1;
    SourceName.clear();
    DataType = eValueType::Last;
    TargetName.clear();
    Key.clear();
    GroupName.clear();
    GroupType = GroupNone;
    NameInGroup.clear();
    IndexInGroup = -1;
    Required = false;
}

IParserBinder::~IParserBinder()
{
    // The concrete binder's ClearColumns has already run by now; this one
    // deletes what is left through the bindings' virtual destructors.
    IParserBinder::ClearColumns();
}

void IParserBinder::ClearColumns()
{
    // CParserRow looks up kinds in Columns even to free its values, so rows must be deleted before
    // their bindings.
    for (IParserBinderOneColumn* c : Columns)
        delete c;
    Columns.clear();
}

void IParserBinder::AddColumn(IParserBinderOneColumn* column)
{
    if (column)
        Columns.push_back(column);
}

IParserBinderOneColumn* IParserBinder::FindColumnBySourceName(const std::string& name) const
{
    for (IParserBinderOneColumn* c : Columns)
        if (EqualLatinNoCase(c->SourceName, name))
            return c;
    return nullptr;
}

IParserBinderOneColumn* IParserBinder::FindColumnByTargetName(const std::string& name) const
{
    for (IParserBinderOneColumn* c : Columns)
        if (EqualLatinNoCase(c->TargetName, name))
            return c;
    return nullptr;
}

// The name wins over the position, so a column that moved in the source keeps its binding: "Price"
// saved with Number 2 gets Number 4 when that field now stands at 4. A binding whose Number is -1
// is not tied by name.
bool IParserBinder::MatchSourceField(int position, const std::string& name)
{
    IParserBinderOneColumn* byName = FindColumnBySourceName(name);
    if (byName && byName->Number != -1) {
        byName->Number = position;
        return true;
    }
    for (IParserBinderOneColumn* c : Columns) {
        if (c->Number == position) {
            // A nameless binding adopts the field's name. One already named refuses the field, and
            // the search ends at the first binding with this Number.
            if (c->SourceName.empty()) {
                c->SourceName = name;
                return true;
            }
            break;
        }
    }
    return false;
}

std::string IParserBinder::SaveJsonCommon(
    const GUID& parserGuid, const std::function<void(JsonValue&, JsonAllocator&)>& writeSettings,
    const std::function<bool(const IParserBinderOneColumn*, bool&)>& ownColumn) const
{
    rapidjson::Document doc;
    doc.SetObject();
    auto& a = doc.GetAllocator();
    JsonValue bind(rapidjson::kObjectType);
    JsonAddGuidMember(bind, a, "Parser", parserGuid);
    // The settings share one object with the bindings, so a setting written as an object would be
    // read back as a binding.
    writeSettings(bind, a);
    for (const IParserBinderOneColumn* c : Columns) {
        bool trim = false;
        if (!ownColumn(c, trim))
            continue;
        if (c->Key.empty() || c->DataType == eValueType::Last)
            continue;
        // Without a name or a position there is nothing to find the source field by.
        if (c->SourceName.empty() && c->Number < 0)
            continue;
        JsonValue col(rapidjson::kObjectType);
        const int32_t groupType = static_cast<int32_t>(c->GroupType);
        JsonAddIntMember(col, a, "Number", &c->Number);
        JsonAddStringMember(col, a, "SourceName", &c->SourceName);
        JsonAddDataTypeMember(col, a, "DataType", c->DataType);
        JsonAddStringMember(col, a, "TargetName", &c->TargetName);
        JsonAddBoolMember(col, a, "isTrimData", &trim);
        JsonAddStringMember(col, a, "GroupName", &c->GroupName);
        JsonAddIntMember(col, a, "GroupType", &groupType);
        JsonAddStringMember(col, a, "NameInGroup", &c->NameInGroup);
        JsonAddIntMember(col, a, "IndexInGroup", &c->IndexInGroup);
        // The key is copied into the document's allocator, while col is moved in and left null.
        bind.AddMember(JsonValue(c->Key.c_str(), static_cast<rapidjson::SizeType>(c->Key.size()), a), col, a);
    }
    doc.AddMember("Bind", bind, a);
    return JsonToString(doc, false);
}

bool IParserBinder::LoadJsonCommon(const char* bytes, size_t length,
                                   const std::function<void(const JsonValue&)>& readSettings,
                                   const std::function<IParserBinderOneColumn*()>& newColumn,
                                   const std::function<void(IParserBinderOneColumn*, bool)>& append)
{
    // Only the error state is reset; bindings already held are not cleared by this method.
    HasError = false;
    LastError.clear();
    // The text ends at its first zero byte.
    const size_t used = bytes ? strnlen(bytes, length) : 0;
    rapidjson::Document doc;
    const std::string error = ParseJson(doc, bytes, used);
    if (!error.empty()) {
        LastError = error;
        HasError = true;
        return false;
    }
    if (!doc.IsObject() || !doc.HasMember(BindKey) || !doc[BindKey].IsObject())
        return false;
    const JsonValue& bind = doc[BindKey];
    if (!CheckBinderJsonLimits(bind, LastError)) {
        HasError = true;
        return false;
    }
    readSettings(bind);
    for (auto m = bind.MemberBegin(); m != bind.MemberEnd(); ++m) {
        if (!m->value.IsObject())
            continue;
        std::string name(m->name.GetString(), m->name.GetStringLength());
        // The new binding passes to append as a raw pointer and nothing here deletes it, so append
        // has to store or free it.
        IParserBinderOneColumn* column = newColumn();
        bool trim = LoadColumnFromJson(column, name, m->value);
        append(column, trim);
    }
    return true;
}

bool JsonReadString(const rapidjson::Value& object, const char* name, std::string& out)
{
    auto m = object.FindMember(name);
    if (m == object.MemberEnd() || !m->value.IsString())
        return false;
    out.assign(m->value.GetString(), m->value.GetStringLength());
    return true;
}

bool JsonReadInt(const rapidjson::Value& object, const char* name, int& out)
{
    auto m = object.FindMember(name);
    if (m == object.MemberEnd())
        return false;
    if (m->value.IsInt()) {
        out = m->value.GetInt();
        return true;
    }
    if (m->value.IsNumber()) {
        const double d = m->value.GetDouble();
        // The test comes before the cast because converting a double outside int's range is
        // undefined. Both bounds are open: 2147483647.9 passes and is cut to 2147483647, while
        // 2147483648 is refused.
        if (!(d > INT_MIN - 1.0 && d < INT_MAX + 1.0))
            return false;
        out = static_cast<int>(d);
        return true;
    }
    return false;
}

bool LoadColumnFromJson(IParserBinderOneColumn* column, const std::string& memberName, const rapidjson::Value& object)
{
    column->Key = memberName;
    // Members that are absent or of the wrong type leave their field as it was, so the column
    // should arrive with its defaults.
    JsonReadInt(object, "Number", column->Number);
    JsonReadString(object, "SourceName", column->SourceName);
    std::string type;
    if (JsonReadString(object, "DataType", type))
        column->DataType = ParseValueTypeName(AnsiToWide(type));
    JsonReadString(object, "TargetName", column->TargetName);
    bool trim = false;
    auto t = object.FindMember("isTrimData");
    if (t != object.MemberEnd() && t->value.IsTrue())
        trim = true;
    JsonReadString(object, "GroupName", column->GroupName);
    int groupType = static_cast<int>(column->GroupType);
    if (JsonReadInt(object, "GroupType", groupType))
        column->GroupType = static_cast<eGroupType>(groupType);
    JsonReadString(object, "NameInGroup", column->NameInGroup);
    JsonReadInt(object, "IndexInGroup", column->IndexInGroup);
    return trim;
}
