// The update service of the fake portal: settings, the file list, checksums
// and pieces of files as BSON documents.
#include <bson/bson.h>
#include <openssl/evp.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <stdexcept>

#include "fakes/FakePortal.h"
#include "shared/TextConv.h"

namespace kv::fakes {

// Answers the update service's requests from state that tests set beforehand: a settings answer, a
// list of files and a piece size, guarded by m_mutex. HandleUpdateService picks the answer by
// resource name, as JSON for settings and list, and as BSON with one binary field for checksums
// and pieces. A file holds two byte strings: the listed size and the checksum come from one, the
// pieces from the other, so a test can make a download disagree with its checksum. Queued faults
// replace pieces, one per request, until the queue is empty.
std::string FakePortal::BinaryDocument(const char* name, const std::string& bytes)
{
    bson_t* document = bson_new();
    bson_append_binary(document, name, -1, BSON_SUBTYPE_BINARY, reinterpret_cast<const uint8_t*>(bytes.data()),
                       static_cast<uint32_t>(bytes.size()));
    // BSON holds zero bytes, so the copy needs the explicit length, and it must be made before the
    // destroy frees the buffer. With the name "Data" and no bytes the document is 16 bytes long: 4
    // length, 1 type, 5 name, 4 data length, 1 subtype, 1 end.
    std::string out(reinterpret_cast<const char*>(bson_get_data(document)), document->len);
    bson_destroy(document);
    return out;
}

namespace {

void Bson(httplib::Response& res, const std::string& body)
{
    res.status = 200;
    res.set_content(body, "application/bson");
}

}  // namespace

// EVP_Digest sets the length to 16 for MD5, so the result is 32 lowercase hex digits.
std::string FakePortal::Md5Hex(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("fake portal: no MD5");
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0x5a becomes "5a".
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

std::string FakePortal::UpdateServiceBaseUrl() const
{
    return m_updateServer->BaseUrl() + "/upd/";
}

void FakePortal::StopUpdateService()
{
    m_tls.Stop(*m_updateServer);
}

// The text goes out unchecked and unchanged; an empty string makes "UpdateSettings" answer 404.
void FakePortal::SetUpdateSettingsAnswer(const std::string& json)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_updateSettings = json;
}

// Only builds the text; a test passes it to SetUpdateSettingsAnswer to have it served.
std::string FakePortal::UpdateSettingsJson(unsigned major, unsigned minor, unsigned build, unsigned revision,
                                           const std::string& forceUpdateDate, bool performDbBackup,
                                           bool restartMarvello)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("AssignedVersion");
    writer.StartObject();
    writer.Key("Major");
    writer.Uint(major);
    writer.Key("Minor");
    writer.Uint(minor);
    writer.Key("Build");
    writer.Uint(build);
    writer.Key("Revision");
    writer.Uint(revision);
    writer.EndObject();
    writer.Key("ForceUpdateDate");
    writer.String(forceUpdateDate.c_str());
    writer.Key("PerformDbBackup");
    writer.Bool(performDbBackup);
    writer.Key("RestartMarvello");
    writer.Bool(restartMarvello);
    writer.EndObject();
    return buffer.GetString();
}

// A file with exactly this name is replaced in its place in the list, otherwise a new one goes to
// the end. Served bytes and faults are reset too, so SetServedBytes and QueuePieceFaults must be
// called after this.
void FakePortal::AddUpdateFile(const std::string& nameUtf8, const std::string& bytes, const std::string& modified)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find_if(m_updateFiles.begin(), m_updateFiles.end(),
                           [&](const UpdateFile& f) { return f.name == nameUtf8; });
    if (it == m_updateFiles.end())
        it = m_updateFiles.insert(m_updateFiles.end(), UpdateFile{});
    it->name = nameUtf8;
    it->bytes = bytes;
    it->served = bytes;
    it->modified = modified;
    it->faults.clear();
}

void FakePortal::RemoveUpdateFile(const std::string& nameUtf8)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_updateFiles.erase(std::remove_if(m_updateFiles.begin(), m_updateFiles.end(),
                                       [&](const UpdateFile& f) { return f.name == nameUtf8; }),
                        m_updateFiles.end());
}

// Changes the pieces only. With "abcd" added and "ab" served, the list still says 4 bytes and the
// checksum is that of "abcd", but offset 2 already gives an empty piece. An unknown name changes
// nothing.
void FakePortal::SetServedBytes(const std::string& nameUtf8, const std::string& bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (UpdateFile& f : m_updateFiles)
        if (f.name == nameUtf8)
            f.served = bytes;
}

void FakePortal::SetUpdatePieceSize(size_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // With a size of 0 every piece would be empty and no client could get past offset 0.
    m_updatePieceSize = bytes == 0 ? 1 : bytes;
}

// Appends to faults still waiting, so several calls play out in the order they were made.
void FakePortal::QueuePieceFaults(const std::string& nameUtf8, const std::vector<PieceFault>& faults)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (UpdateFile& f : m_updateFiles)
        if (f.name == nameUtf8)
            f.faults.insert(f.faults.end(), faults.begin(), faults.end());
}

void FakePortal::HandleUpdateService(const std::string& resource, const httplib::Request& req, httplib::Response& res)
{
    // The service's resources are only read.
    if (req.method != "GET")
        return Envelope(res, 405, "Method not allowed", 1405, "MethodNotAllowed");
    // Not a lock_guard, because the branches unlock before they send. Whatever an answer needs
    // from the shared state has to be copied out before that.
    std::unique_lock<std::mutex> lock(m_mutex);
    if (resource == "UpdateSettings") {
        const std::string answer = m_updateSettings;
        lock.unlock();
        if (answer.empty())
            return Envelope(res, 404, kNotFound, 1404, "NotFound");
        return Json(res, answer);
    }
    if (resource == "FileList") {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        writer.StartArray();
        for (const UpdateFile& f : m_updateFiles) {
            writer.StartObject();
            writer.Key("FileName");
            writer.String(f.name.c_str(), static_cast<rapidjson::SizeType>(f.name.size()));
            writer.Key("SizeByte");
            writer.Int64(static_cast<int64_t>(f.bytes.size()));
            writer.Key("Modified");
            writer.String(f.modified.c_str());
            writer.EndObject();
        }
        writer.EndArray();
        lock.unlock();
        return Json(res, buffer.GetString());
    }
    // The service keeps its files on Windows: a name is found regardless of
    // letter case.
    const std::wstring wanted = ToLowerW(Utf8ToWide(req.get_param_value("fileName")));
    // The setters compare names exactly, this search does not: of two files that differ only in
    // letter case, the first in the list answers for both.
    auto file = std::find_if(m_updateFiles.begin(), m_updateFiles.end(),
                             [&](const UpdateFile& f) { return ToLowerW(Utf8ToWide(f.name)) == wanted; });
    if (file == m_updateFiles.end() || (resource != "FileCheckSum" && resource != "File")) {
        lock.unlock();
        return Envelope(res, 404, kNotFound, 1404, "NotFound");
    }
    if (resource == "FileCheckSum") {
        const std::string hex = Md5Hex(file->bytes);
        lock.unlock();
        std::string digest;
        // Turns the 32 hex digits back into 16 raw bytes, two digits at a time, since the document
        // carries the digest in binary.
        for (size_t i = 0; i < hex.size(); i += 2)
            digest += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        return Bson(res, BinaryDocument("CheckSum", digest));
    }
    // Checked before the fault queue, so a request without an offset uses up no fault.
    if (!req.has_param("offset")) {
        lock.unlock();
        return Envelope(res, 400, "Не указано смещение.", 1004, "BadRequest");
    }
    if (!file->faults.empty()) {
        // Taken out under the lock, so two requests at once get two different faults.
        const PieceFault fault = file->faults.front();
        file->faults.pop_front();
        lock.unlock();
        switch (fault) {
        case PieceFault::kEmpty:
            return Bson(res, BinaryDocument("Data", std::string()));
        // The first four bytes claim 0x40 = 64 bytes, but only 10 are sent. The explicit 10 keeps
        // the zero bytes, and the literal is split after \x05 because "Da" would otherwise be read
        // as more hex digits of that escape.
        case PieceFault::kBadBson:
            // A length that runs past the end of the answer.
            return Bson(res, std::string("\x40\x00\x00\x00\x05" "Data\x00", 10));
        case PieceFault::kHttpError:
            return Envelope(res, 500, "Внутренняя ошибка сервера.", 1500, "InternalError");
        }
    }
    // Text that is not a number gives 0, the start of the file.
    const uint64_t offset = std::strtoull(req.get_param_value("offset").c_str(), nullptr, 10);
    std::string piece;
    // The test keeps substr from throwing past the end. With 10 served bytes and a piece size of
    // 4, offsets 0, 4 and 8 give 4, 4 and 2 bytes, and offset 10 or more gives an empty piece.
    if (offset < file->served.size())
        piece = file->served.substr(offset, m_updatePieceSize);
    lock.unlock();
    Bson(res, BinaryDocument("Data", piece));
}

}  // namespace kv::fakes
