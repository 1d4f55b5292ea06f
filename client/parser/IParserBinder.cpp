#include "parser/IParserBinder.h"

#include <cstdio>
#include <cstring>

#include "shared/JsonXmlHelpers.h"
#include "shared/TextConv.h"

namespace {

}  // namespace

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
}

IParserBinder::~IParserBinder()
{
    // The concrete binder's ClearColumns has already run by now; this one
    // deletes what is left through the bindings' virtual destructors.
    IParserBinder::ClearColumns();
}

void IParserBinder::ClearColumns()
{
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

bool IParserBinder::MatchSourceField(int position, const std::string& name)
{
    IParserBinderOneColumn* byName = FindColumnBySourceName(name);
    if (byName && byName->Number != -1) {
        byName->Number = position;
        return true;
    }
    for (IParserBinderOneColumn* c : Columns) {
        if (c->Number == position) {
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
    writeSettings(bind, a);
    for (const IParserBinderOneColumn* c : Columns) {
        bool trim = false;
        if (!ownColumn(c, trim))
            continue;
        if (c->Key.empty() || c->DataType == eValueType::Last)
            continue;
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
    readSettings(bind);
    for (auto m = bind.MemberBegin(); m != bind.MemberEnd(); ++m) {
        if (!m->value.IsObject())
            continue;
        std::string name(m->name.GetString(), m->name.GetStringLength());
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
        out = static_cast<int>(m->value.GetDouble());
        return true;
    }
    return false;
}

bool LoadColumnFromJson(IParserBinderOneColumn* column, const std::string& memberName, const rapidjson::Value& object)
{
    column->Key = memberName;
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
