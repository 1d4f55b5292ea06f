/*
 * Holds the description of a program update and carries it from the received settings and file
 * list to the start of the updater. ParseUpdateSettings or SetFromNetUpdateSettings fills the
 * version and flags, and ParseFilesList fills ServerFilesInfo. FilesInfo is the list that is saved
 * to XML, loaded back, and checked by CheckUpdate and FindProblem. Listed file names pass
 * CKVUpdateNameCheck before they are joined to a folder here. DoKolvaneUpdate passes on the path
 * of the description file but does not save it. File names are kept in UTF-8, folders and
 * parameters in ANSI, so the conversions differ by field.
 */
#include "update/KVUpdate.h"

#include <easylogging++.h>
#include <rapidjson/document.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <pugixml.hpp>

#include "AppPaths.h"
#include "Logger.h"
#include "cs/KVNetProtocol.h"
#include "shared/DateTime.h"
#include "shared/FileInfo.h"
#include "shared/FileUtils.h"
#include "shared/JsonXmlHelpers.h"
#include "shared/PrivateFiles.h"
#include "shared/TextConv.h"

namespace {

// Rotates within eight bits. Both shift counts are masked with 7, so a count of 0 or 8 returns the
// value itself: for 0 the right shift is (8 - 0) & 7 = 0.
uint8_t RotateLeft(uint8_t value, unsigned bits)
{
    bits &= 7;
    return static_cast<uint8_t>((value << bits) | (value >> ((8 - bits) & 7)));
}

// The key text of the scrambling: one character whose code is the xKey byte.
std::string KeyText(uint8_t xKey)
{
    // For xKey 0 this is a string of one zero byte, not an empty string, so ScrambleUpdateKey
    // still changes the text instead of returning it as it is.
    return std::string(1, static_cast<char>(xKey));
}

bool SameNameNoCase(const char* a, const char* b)
{
    return ToLowerA(a ? a : "") == ToLowerA(b ? b : "");
}

// The attribute of that name regardless of letter case; an empty attribute
// when the node has none.
pugi::xml_attribute AttributeNoCase(const pugi::xml_node& node, const char* name)
{
    for (pugi::xml_attribute attribute : node.attributes())
        if (SameNameNoCase(attribute.name(), name))
            return attribute;
    return {};
}

// The document is UTF-8, while these fields are ANSI in memory. A missing attribute gives an empty
// string, so callers cannot tell it from one that is present but empty.
std::string TextOf(const pugi::xml_node& node, const char* name)
{
    return Utf8ToAnsi(AttributeNoCase(node, name).as_string());
}

// A file name as the document holds it (UTF-8, the program's own form).
std::string NameOf(const pugi::xml_node& node, const char* name)
{
    return AttributeNoCase(node, name).as_string();
}

// Letter case as the file names are compared: Cyrillic included.
std::wstring NameKey(const std::string& utf8)
{
    return ToLowerW(Utf8ToWide(utf8));
}

void SetText(pugi::xml_node& node, const char* name, const std::string& ansi)
{
    // append_attribute does not look for an attribute of the same name, so a name may be set once
    // per node. The same holds for the three setters below.
    node.append_attribute(name).set_value(AnsiToUtf8(ansi).c_str());
}

void SetNumber(pugi::xml_node& node, const char* name, long long value)
{
    node.append_attribute(name).set_value(std::to_string(value).c_str());
}

void SetUnsigned(pugi::xml_node& node, const char* name, unsigned long long value)
{
    node.append_attribute(name).set_value(std::to_string(value).c_str());
}

void SetBool(pugi::xml_node& node, const char* name, bool value)
{
    node.append_attribute(name).set_value(value ? "true" : "false");
}

// "I" (or "i") followed by the decimal index as the writer makes it: no
// sign, no leading zero.
bool ItemIndexOf(const char* name, uint64_t& index)
{
    if (!name || (name[0] != 'I' && name[0] != 'i'))
        return false;
    const char* digits = name + 1;
    const size_t length = std::char_traits<char>::length(digits);
    // Ten digits at most keep the index below 10^10, well inside uint64_t. Refusing a leading zero
    // leaves one spelling per index: "I0" and "I10" pass, "I" and "I01" do not.
    if (length == 0 || length > 10 || (length > 1 && digits[0] == '0'))
        return false;
    index = 0;
    for (size_t i = 0; i < length; ++i) {
        if (digits[i] < '0' || digits[i] > '9')
            return false;
        index = index * 10 + static_cast<uint64_t>(digits[i] - '0');
    }
    return true;
}

// The item elements below "files" by index, each the first element of its
// name in document order, for indexes below count: what looking up "I0",
// "I1", ... one after the other finds, without a lookup per counted index.
std::map<uint64_t, pugi::xml_node> ItemElements(const pugi::xml_node& files, uint64_t count)
{
    std::map<uint64_t, pugi::xml_node> items;
    // Visits the whole subtree in document order without recursion, so deep nesting costs no
    // stack: first child, else next sibling, else up to the nearest ancestor that has one.
    pugi::xml_node node = files.first_child();
    while (node) {
        uint64_t index = 0;
        // emplace keeps an entry that is already there, so a second "I3" is ignored. The map also
        // sorts by number, which puts "I10" after "I9" wherever they stand in the document.
        if (node.type() == pugi::node_element && ItemIndexOf(node.name(), index) && index < count)
            items.emplace(index, node);
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        // The climb has to stop at "files" itself; going higher would lead the walk into elements
        // that follow it in the document.
        while (node && node != files && !node.next_sibling())
            node = node.parent();
        if (!node || node == files)
            break;
        node = node.next_sibling();
    }
    return items;
}

const rapidjson::Value& Member(const rapidjson::Value& object, const char* name)
{
    return JsonGetMember(object, name);
}

// A value that is no string counts as 0 and not as an error, so it does not reject the answer
// around it.
int64_t IsoTimeOf(const rapidjson::Value& value)
{
    if (!value.IsString())
        return 0;
    return ParseIsoDateTime(Utf8ToWide(std::string(value.GetString(), value.GetStringLength())));
}

// IsUint accepts whole numbers from 0 to 2^32 - 1. A negative, fractional or quoted part becomes
// 0: "5" as a string is read as 0.
uint32_t VersionPartOf(const rapidjson::Value& version, const char* name)
{
    const rapidjson::Value& part = Member(version, name);
    return part.IsUint() ? part.GetUint() : 0;
}

}  // namespace

// ---------------------------------------------------------------------------

bool CKVUpdateFilesInfo::AddUpdateFileItem(CKVUpdateFileItem item)
{
    // Each item has its own allocation, so a pointer from FindByName stays valid while the list
    // grows, until that item is removed or the list is cleared.
    m_Items.push_back(std::make_unique<CKVUpdateFileItem>(std::move(item)));
    return true;
}

void CKVUpdateFilesInfo::Clear()
{
    // Drops the items alone; the list's own Key keeps its value.
    m_Items.clear();
}

// The first item whose name matches regardless of letter case, or null. The list keeps ownership.
// Each call converts the names it passes, so the cost grows with the list.
CKVUpdateFileItem* CKVUpdateFilesInfo::FindByName(const std::string& name) const
{
    const std::wstring wanted = NameKey(name);
    for (const auto& item : m_Items)
        if (NameKey(item->FileName) == wanted)
            return item.get();
    return nullptr;
}

bool CKVUpdateFilesInfo::RemoveByName(const std::string& name)
{
    CKVUpdateFileItem* found = FindByName(name);
    if (!found)
        return false;
    // The pointer is turned back into an iterator by identity, not by comparing names again. One
    // item goes per call; a later item with an equal name would stay.
    m_Items.erase(std::find_if(m_Items.begin(), m_Items.end(), [found](const auto& item) { return item.get() == found; }));
    return true;
}

// ---------------------------------------------------------------------------

bool CKVUpdateNameCheck::Take(std::string& name)
{
    std::string normal;
    // The name is replaced by its normal form only when accepted. After a refusal the caller still
    // holds the name as received and can show it in the log. Accepted names go into m_Names, so
    // one object serves one list.
    if (m_Names.Add(name, normal) != kv::files::CUpdateNameSet::eRefusal::None)
        return false;
    name = std::move(normal);
    return true;
}

bool ConfineUpdateFileName(std::string& name)
{
    // A fresh check object per call judges the name by itself, without regard to names accepted
    // elsewhere. As with Take, an accepted name may come back rewritten.
    return CKVUpdateNameCheck().Take(name);
}

std::string UpdateDownloadTempName(const std::string& name)
{
    return kv::files::DownloadTempName(name);
}

// Only the first character of the key counts. Each byte is rotated left by 1 to 7 bits according
// to its position, inverted and XORed with that character. With key byte 0x01, a first byte 0x41
// rotates to 0x82, inverts to 0x7D and ends as 0x7C. An empty text or key leaves the text
// unchanged.
std::string ScrambleUpdateKey(const std::string& text, const std::string& key)
{
    std::string out = text;
    if (text.empty() || key.empty())
        return out;
    const uint8_t k = static_cast<uint8_t>(key[0]);
    for (size_t i = 0; i < out.size(); ++i) {
        const uint8_t b = static_cast<uint8_t>(out[i]);
        out[i] = static_cast<char>(k ^ static_cast<uint8_t>(~RotateLeft(b, static_cast<unsigned>(i % 7) + 1)));
    }
    return out;
}

// Undoes the steps of ScrambleUpdateKey in reverse order. Rotating left by 7 - i % 7 completes the
// i % 7 + 1 bits already turned to a full eight. For the example 0x7C with key byte 0x01: XOR
// gives 0x7D, inversion 0x82, and rotation by 7 returns 0x41. The two functions must change
// together, or saved keys no longer load.
std::string UnscrambleUpdateKey(const std::string& text, const std::string& key)
{
    std::string out = text;
    if (text.empty() || key.empty())
        return out;
    const uint8_t k = static_cast<uint8_t>(key[0]);
    for (size_t i = 0; i < out.size(); ++i) {
        const uint8_t b = static_cast<uint8_t>(out[i]);
        out[i] = static_cast<char>(RotateLeft(static_cast<uint8_t>(~(b ^ k)), 7 - static_cast<unsigned>(i % 7)));
    }
    return out;
}

// Limits what can be started to a fixed set of names, compared exactly and with letter case.
// Anything else, an empty name or one with a path included, becomes the client's own name, so the
// result is never empty.
std::string OwnProgramToRun(const std::string& name)
{
    static const std::string kClient = "kolvane";
    if (name == kClient)
        return name;
    for (const wchar_t* alternative : kAlternativeProgramNames)
        if (AnsiToWide(name) == alternative)
            return name;
    return kClient;
}

// ---------------------------------------------------------------------------

CKVUpdate::CKVUpdate() = default;

CKVUpdate::~CKVUpdate() = default;

void CKVUpdate::SetAppToRun(const std::string& name)
{
    // The name arrives from outside, for example in the LAN server's settings, so it is not stored
    // without passing through the fixed set.
    AppToRun = OwnProgramToRun(name);
}

bool CKVUpdate::SaveUpdateInfoToXmlFile(const std::wstring& path) const
{
    const std::string native = PathToNative(path);
    if (native.empty())
        return false;
    // The result is ignored because a missing file is the normal case. From here on the previous
    // description is gone, even if a later step fails.
    std::remove(native.c_str());

    pugi::xml_document document;
    pugi::xml_node root = document.append_child("update");
    pugi::xml_node info = root.append_child("info");
    SetText(info, "UpdateFolder", UpdateFolder);
    SetText(info, "TargetFolder", TargetFolder);
    // Scrambled bytes can be zero or invalid as UTF-8, which an XML attribute cannot hold, so they
    // are written as hex. The xKey needed to undo this is stored beside them.
    const std::string scrambled = ScrambleUpdateKey(Key, KeyText(xKey));
    info.append_attribute("Key").set_value(
        BytesToHex(reinterpret_cast<const uint8_t*>(scrambled.data()), scrambled.size()).c_str());
    SetUnsigned(info, "xKey", xKey);
    info.append_attribute("AssignedVersion").set_value(AssignedVersion.ToString().c_str());
    SetNumber(info, "ForceUpdateDate", ForceUpdateDate);
    SetBool(info, "PerformDbBackup", PerformDbBackup);
    SetBool(info, "RestartMarvello", RestartMarvello);
    SetText(info, "AppToRun", AppToRun);
    SetText(info, "Params", Params);

    pugi::xml_node files = root.append_child("files");
    SetUnsigned(files, "count", FilesInfo.Size());
    SetText(files, "Key", FilesInfo.Key);
    // Element names carry the position, "I0", "I1" and so on, without leading zeros. ItemIndexOf
    // accepts just this form and the loader ignores indexes from "count" upwards, so names and
    // count must agree.
    for (size_t i = 0; i < FilesInfo.Size(); ++i) {
        const CKVUpdateFileItem& item = *FilesInfo.At(i);
        std::string name = "I";
        name += std::to_string(i);
        pugi::xml_node element = files.append_child(name.c_str());
        element.append_attribute("FileName").set_value(item.FileName.c_str());
        element.append_attribute("TempFileName").set_value(item.TempFileName.c_str());
        SetText(element, "MD5", item.MD5);
        SetUnsigned(element, "Attr", item.Attr);
        SetNumber(element, "SizeByte", item.SizeByte);
        SetNumber(element, "Modified", item.Modified);
        SetBool(element, "isDownloadCopmplete", item.isDownloadCopmplete);
        SetBool(element, "isUpdate", item.isUpdate);
    }

    // Must come before save_file, which opens the existing file and overwrites its contents, so
    // the access rights given at creation stay in force while the key is written.
    if (!CreatePrivateFile(path))
        return false;
    return document.save_file(native.c_str(), "\t", pugi::format_default, pugi::encoding_utf8);
}

// False does not mean that nothing was loaded. Early failures leave the object untouched, but a
// missing section, a refused name or a wrong file size is noted in the result while the remaining
// fields and items are still read.
bool CKVUpdate::LoadUpdateInfoFromXmlFile(const std::wstring& path)
{
    bool result = true;
    if (!FileExists(path))
        return false;
    // Checked before parsing, because load_file reads the whole file into memory.
    if (FindFileSize(path) > kMaxUpdateInfoSize) {
        CLogger::Error(Utf8ToAnsi("Файл описания обновления больше допустимого размера: ") + WideToAnsi(path));
        return false;
    }
    pugi::xml_document document;
    if (!document.load_file(PathToNative(path).c_str()))
        return false;

    const pugi::xml_node update = FindChildNoCase(L"update", document);
    if (!update)
        return false;
    const pugi::xml_node info = FindChildNoCase(L"info", update);
    const pugi::xml_node files = FindChildNoCase(L"files", update);
    if (!files)
        result = false;
    std::string key;
    if (info) {
        UpdateFolder = TextOf(info, "UpdateFolder");
        TargetFolder = TextOf(info, "TargetFolder");
        const std::string hex = AttributeNoCase(info, "Key").as_string();
        // The buffer is rounded up and then cut to whole pairs of digits. Three digits get room
        // for two bytes, of which one is kept, so half a pair never becomes part of the key.
        std::string bytes((hex.size() + 1) / 2, '\0');
        if (!hex.empty())
            HexToBytes(hex, reinterpret_cast<uint8_t*>(bytes.data()));
        bytes.resize(hex.size() / 2);
        key = bytes;
    } else {
        result = false;
    }
    // Without an "info" element the lookups below find no attribute: the numbers become 0, the
    // flags false and AppToRun the default name. Both folders keep their former values.
    xKey = static_cast<uint8_t>(AttributeNoCase(info, "xKey").as_uint());
    AssignedVersion.Parse(TextOf(info, "AssignedVersion"));
    ForceUpdateDate = AttributeNoCase(info, "ForceUpdateDate").as_llong();
    PerformDbBackup = AttributeNoCase(info, "PerformDbBackup").as_bool();
    RestartMarvello = AttributeNoCase(info, "RestartMarvello").as_bool();
    AppToRun = OwnProgramToRun(TextOf(info, "AppToRun"));
    Params = TextOf(info, "Params");
    // xKey has to be read before this point, since it is the key to the bytes decoded above.
    Key = UnscrambleUpdateKey(key, KeyText(xKey));
    if (!files)
        return result;

    // A missing or unreadable count is 0, and then no item is loaded. A gap is no error: count 3
    // with only "I0" and "I2" present gives two items.
    const uint64_t count = AttributeNoCase(files, "count").as_uint();
    FilesInfo.Key = TextOf(files, "Key");
    CKVUpdateNameCheck names;
    // One check object spans the whole loop, so a name is judged together with those accepted
    // before it. A refused item is left out, and the rest are still loaded.
    for (const auto& [index, element] : ItemElements(files, count)) {
        CKVUpdateFileItem item;
        item.FileName = NameOf(element, "FileName");
        item.TempFileName = NameOf(element, "TempFileName");
        item.MD5 = TextOf(element, "MD5");
        item.Attr = AttributeNoCase(element, "Attr").as_uint();
        item.SizeByte = AttributeNoCase(element, "SizeByte").as_llong();
        item.Modified = AttributeNoCase(element, "Modified").as_llong();
        item.isDownloadCopmplete = AttributeNoCase(element, "isDownloadCopmplete").as_bool();
        item.isUpdate = AttributeNoCase(element, "isUpdate").as_bool();
        if (!names.Take(item.FileName)) {
            CLogger::Error(Utf8ToAnsi("Описание обновления: ") + names.Refusal());
            result = false;
            continue;
        }
        // An empty temporary name is allowed. Any other is joined to UpdateFolder below, so it
        // must pass the name check first.
        if (!item.TempFileName.empty() && !ConfineUpdateFileName(item.TempFileName)) {
            CLogger::Error(Utf8ToAnsi("Недопустимое имя файла в описании обновления: ") +
                           kv::files::ShownFileName(item.TempFileName));
            result = false;
            continue;
        }
        if (item.isUpdate) {
            // The file may still lie under its temporary name, so that is tried when the final
            // name is absent. If neither exists, nothing is reported here.
            std::wstring found = AnsiToWide(UpdateFolder) + Utf8ToWide(item.FileName);
            if (!FileExists(found) && !item.TempFileName.empty())
                found = AnsiToWide(UpdateFolder) + Utf8ToWide(item.TempFileName);
            // A size mismatch keeps the item in the list, unlike a refused name, and only marks
            // its download as not complete.
            if (FileExists(found) && FindFileSize(found) != static_cast<uint64_t>(item.SizeByte)) {
                item.isDownloadCopmplete = false;
                CLogger::Error(Utf8ToAnsi("Обнаружено расхождение в данных файла: ") +
                               kv::files::ShownFileName(item.FileName));
                result = false;
            }
        }
        FilesInfo.AddUpdateFileItem(std::move(item));
    }
    return result;
}

bool CKVUpdate::ParseUpdateSettings(const std::string& json)
{
    // The update service's answer is outside input: read with the depth
    // limit every outside JSON has.
    rapidjson::Document document;
    const std::string error = ParseJson(document, json);
    if (!error.empty()) {
        CLogger::Error("ParseUpdateSettings: " + error);
        return false;
    }
    // Up to here nothing has been assigned, so a malformed or empty answer leaves the earlier
    // settings in place.
    if (!document.IsObject() || document.MemberCount() == 0)
        return false;
    const rapidjson::Value& version = Member(document, "AssignedVersion");
    AssignedVersion.Major = VersionPartOf(version, "Major");
    AssignedVersion.Minor = VersionPartOf(version, "Minor");
    AssignedVersion.Build = VersionPartOf(version, "Build");
    AssignedVersion.Revision = VersionPartOf(version, "Revision");
    ForceUpdateDate = IsoTimeOf(Member(document, "ForceUpdateDate"));
    // Only the JSON literal true switches a flag on; 1 or the string "true" counts as false.
    PerformDbBackup = Member(document, "PerformDbBackup").IsTrue();
    RestartMarvello = Member(document, "RestartMarvello").IsTrue();
    return true;
}

bool CKVUpdate::ParseFilesList(const std::string& json)
{
    // The update service's answer is outside input: read with the depth
    // limit every outside JSON has.
    rapidjson::Document document;
    const std::string error = ParseJson(document, json);
    if (!error.empty()) {
        CLogger::Error("ParseFilesList: " + error);
        return false;
    }
    if (!document.IsArray()) {
        CLogger::Error("ParseFilesList: the file list is not an array.");
        return false;
    }
    // The whole list is checked before the server list is replaced.
    std::vector<CKVUpdateFileItem> items;
    items.reserve(document.Size());
    CKVUpdateNameCheck names;
    for (const rapidjson::Value& element : document.GetArray()) {
        const rapidjson::Value& name = Member(element, "FileName");
        const rapidjson::Value& size = Member(element, "SizeByte");
        CKVUpdateFileItem item;
        // A name that is no string stays empty and goes to the name check like any other.
        if (name.IsString())
            item.FileName.assign(name.GetString(), name.GetStringLength());
        // Refused before anything is downloaded: a list whose files cannot
        // be put in place together, or a name that cannot travel as it is.
        if (!names.Take(item.FileName)) {
            CLogger::Error("ParseFilesList: " + names.Refusal());
            return false;
        }
        // IsInt64 refuses fractions, strings and numbers beyond the signed 64-bit range. Zero is a
        // valid size. One bad entry rejects the whole list.
        if (!size.IsInt64() || size.GetInt64() < 0) {
            CLogger::Error(Utf8ToAnsi("ParseFilesList: недопустимый размер файла: ") +
                           kv::files::ShownFileName(item.FileName));
            return false;
        }
        item.SizeByte = size.GetInt64();
        item.Modified = IsoTimeOf(Member(element, "Modified"));
        item.isUpdate = true;
        items.push_back(std::move(item));
    }
    ServerFilesInfo.Clear();
    for (CKVUpdateFileItem& item : items)
        ServerFilesInfo.AddUpdateFileItem(std::move(item));
    return true;
}

void CKVUpdate::SetFromNetUpdateSettings(const CKVNetUpdateSettings& settings)
{
    const uint64_t v = settings.m_AssignedVersion;
    // Four 16-bit fields with Major on top: 0x0001000200030004 becomes 1.2.3.4.
    AssignedVersion.Major = static_cast<uint32_t>((v >> 48) & 0xFFFF);
    AssignedVersion.Minor = static_cast<uint32_t>((v >> 32) & 0xFFFF);
    AssignedVersion.Build = static_cast<uint32_t>((v >> 16) & 0xFFFF);
    AssignedVersion.Revision = static_cast<uint32_t>(v & 0xFFFF);
    ForceUpdateDate = settings.m_ForceUpdateDate;
    PerformDbBackup = settings.m_PerformDbBackup;
    Key = settings.m_Key;
    xKey = settings.m_xKey;
    SetAppToRun(settings.m_AppToRun);
}

void CKVUpdate::SetFoldersFromAppPaths()
{
    if (!m_AppPaths)
        return;
    // The trailing separator is required: file names are appended directly to UpdateFolder when
    // the files are looked up. Without m_AppPaths both folders keep their values.
    UpdateFolder = WideToAnsi(AddTrailingBackslash(m_AppPaths->GetUpdateFolder()));
    TargetFolder = WideToAnsi(AddTrailingBackslash(m_AppPaths->GetProgramFolder()));
}

bool CKVUpdate::IsNewVersionAssigned() const
{
    VersionNumber running;
    if (m_AppPaths)
        running.FromFileProductVersion(m_AppPaths->GetExePath());
    else
        running.FromProgramVersion();
    // Strictly greater, so being assigned the running version, or an older one, is no update.
    return AssignedVersion.ToUInt64() > running.ToUInt64();
}

bool CKVUpdate::CheckUpdate()
{
    bool result = true;
    // The loop goes on after a failure, so that every bad file is marked as not downloaded in one
    // pass.
    for (const auto& item : FilesInfo.Items()) {
        if (!item->isUpdate)
            continue;
        // Works on a copy, because the name check may rewrite its argument and the item's own name
        // must stay.
        std::string name = item->FileName;
        const std::string md5 =
            ConfineUpdateFileName(name) ? GetFileMD5(AnsiToWide(UpdateFolder) + Utf8ToWide(name)) : std::string();
        // The empty sum is tested separately: a refused name gives one, and it would otherwise
        // equal an item whose MD5 is empty.
        if (md5.empty() || ToLowerA(md5) != ToLowerA(item->MD5)) {
            CLogger::Error(Utf8ToAnsi("Файл ") + kv::files::ShownFileName(item->FileName) +
                           Utf8ToAnsi(" не прошел проверку контрольной суммы. "));
            item->isDownloadCopmplete = false;
            result = false;
        }
    }
    return result;
}

std::wstring CKVUpdate::FindInstallProblem() const
{
    return FindProblem(false);
}

std::wstring CKVUpdate::FindMissingFolder() const
{
    return FindProblem(true);
}

// Returns the first problem found, or an empty string. With foldersOnly the write permission is
// not tested, but the name checks and the test for a regular file still apply.
std::wstring CKVUpdate::FindProblem(bool foldersOnly) const
{
    if (TargetFolder.empty())
        return L"не задана папка программы.";
    // Ravolt32 runs as this user: it must be able to create the new file and
    // the ".old" copy beside each target.
    auto folderProblem = [foldersOnly](const std::string& folder) -> std::wstring {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return L"нет папки " + PathFromNative(folder);
        // Creating or renaming an entry needs both write and search permission on the folder.
        // AT_EACCESS asks for the effective user, where plain access would ask for the real one.
        if (!foldersOnly && ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
            return L"нет права записи в папку " + PathFromNative(folder);
        return {};
    };
    const std::string root = PathToNative(AddTrailingBackslash(AnsiToWide(TargetFolder)));
    std::wstring problem = folderProblem(root);
    if (!problem.empty())
        return problem;
    for (const auto& item : FilesInfo.Items()) {
        if (!item->isUpdate)
            continue;
        std::string name = item->FileName;
        if (!ConfineUpdateFileName(name))
            return L"недопустимое имя файла " + AnsiToWide(kv::files::ShownFileName(item->FileName));
        const std::string target = root + name;
        // Checks the folder the file goes into, which may lie below the root: for "/app/" and
        // "lib/a.so" this is "/app/lib/".
        problem = folderProblem(target.substr(0, target.rfind('/') + 1));
        if (!problem.empty())
            return problem;
        // A folder (or a link) in a listed file's place is refused before
        // anything is downloaded for it.
        struct stat st {};
        // lstat looks at a link itself instead of following it. A target that does not exist
        // passes, since an update may bring new files.
        if (::lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            return L"файл программы не является обычным файлом: " + PathFromNative(target);
    }
    return {};
}

// An empty result means that the command line cannot be built, and DoKolvaneUpdate treats it as a
// failure. Emptiness is tested on TargetFolder because target has already been through
// AddTrailingBackslash.
std::wstring CKVUpdate::MakeUpdaterCommandLine(int64_t processId) const
{
    if (!m_AppPaths)
        return {};
    const std::wstring target = AddTrailingBackslash(AnsiToWide(TargetFolder));
    const std::wstring& info = m_AppPaths->GetUpdateInfoFile();
    // A double quote inside a path would end its quoting early.
    if (TargetFolder.empty() || info.empty() || target.find(L'"') != std::wstring::npos ||
        info.find(L'"') != std::wstring::npos || UpdaterFileName.find(L'"') != std::wstring::npos)
        return {};
    return L"\"" + target + UpdaterFileName + L"\" -updater -updfile:\"" + info + L"\" -pid:" +
           std::to_wstring(processId) + L" ";
}

bool CKVUpdate::DoKolvaneUpdate()
{
    const std::wstring commandLine = MakeUpdaterCommandLine(static_cast<int64_t>(::getpid()));
    if (commandLine.empty()) {
        CLogger::Error(Utf8ToAnsi("Не удалось запустить обновление. Не заданы пути программы."));
        return false;
    }
    CLOG(TRACE, "default") << WideToUtf8(commandLine);
    CProcessLauncher launcher;
    launcher.m_commandLine = commandLine;
    launcher.m_workingFolder = AnsiToWide(TargetFolder);
    if (!launcher.Start()) {
        CLogger::Error(Utf8ToAnsi("Не удалось запустить обновление. ") + WideToAnsi(launcher.GetLastErrorText()));
        return false;
    }
    // True says that the updater process was started, not that the update succeeded.
    return true;
}

void CKVUpdate::ResetAfterUpdate()
{
    // Ends the use of this update's files and key. ServerFilesInfo, the assigned version and the
    // folders are left as they are.
    FilesInfo.Clear();
    Key.clear();
    xKey = 0;
}
