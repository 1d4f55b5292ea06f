// Builds the resource archive from the folders of the source tree.
//
//   kv_pack_resources <archive> <password> <protected folders, comma-separated>
//                     <source folder> [<entry name>=<file> ...]
//
// Every file under the source folder becomes an entry named by its path
// relative to that folder. Text files (by extension) are converted from
// UTF-8 to Windows-1251; entry names are written in code page 866 as raw
// bytes. Entries whose first folder is in the protected list are encrypted
// with the password (traditional PKWARE encryption).
#include <iconv.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Converts the whole string in one iconv call. A malformed sequence, a character the target code
// page lacks or an unknown code page name gives false, and out may then hold leftovers, so main
// reads it only on true.
bool Convert(const std::string& in, std::string& out, const char* from, const char* to)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    // The buffer is sized generously up front, so the single call needs no growth loop: 5 input
    // bytes get 36. The resize below cuts off the unused part: with 3 bytes written, dstLeft is 33
    // and the result is 3 long.
    out.assign(in.size() * 4 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    const size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1))
        return false;
    out.resize(out.size() - dstLeft);
    return true;
}

bool IsTextFile(const fs::path& file)
{
    static const std::set<std::string> kText = {".sql", ".json", ".xml", ".txt", ".str", ".html", ".htm", ".ini", ".csv"};
    std::string ext = file.extension().string();
    // std::tolower is defined for unsigned char values and EOF, so a negative char has to be cast
    // first. Lowering makes README.TXT match .txt.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return kText.count(ext) != 0;
}

struct Entry {
    std::string name;  // UTF-8, '/' separated, no leading '/'
    fs::path file;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s archive password protected-folders source-folder [entry=file ...]\n", argv[0]);
        return 1;
    }
    const fs::path archive = argv[1];
    const std::string password = argv[2];
    std::set<std::string> protectedFolders;
    {
        std::stringstream list(argv[3]);
        std::string item;
        while (std::getline(list, item, ','))
            if (!item.empty())
                protectedFolders.insert(item);
    }
    const fs::path source = argv[4];

    std::vector<Entry> entries;
    for (const auto& item : fs::recursive_directory_iterator(source)) {
        if (!item.is_regular_file())
            continue;
        const std::string relative = fs::relative(item.path(), source).generic_string();
        if (relative.find('/') == std::string::npos)
            continue;  // files at the top (the build's own) are not entries
        if (relative.rfind("tools/", 0) == 0)
            continue;
        const std::string leaf = item.path().filename().string();
        if (leaf.empty() || leaf[0] == '.')
            continue;
        entries.push_back({relative, item.path()});
    }
    for (int i = 5; i < argc; ++i) {
        const std::string arg = argv[i];
        // The split is at the first '=', so "a/b=c=d" maps entry a/b to file c=d. An empty entry
        // name is refused.
        const size_t eq = arg.find('=');
        if (eq == std::string::npos || eq == 0) {
            std::fprintf(stderr, "bad extra entry: %s\n", arg.c_str());
            return 1;
        }
        entries.push_back({arg.substr(0, eq), fs::path(arg.substr(eq + 1))});
    }
    // The directory walk has no fixed order; sorting by name makes the entry order repeatable.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });

    std::error_code ec;
    fs::remove(archive, ec);
    // The archive is built beside its final path, so the rename at the end stays in one folder and
    // a failed run does not leave a half-written file under the final name.
    const fs::path temporary = archive.string() + ".tmp";
    fs::remove(temporary, ec);
    int error = 0;
    zip_t* za = zip_open(temporary.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!za) {
        std::fprintf(stderr, "cannot create %s (libzip error %d)\n", temporary.c_str(), error);
        return 1;
    }
    std::vector<std::string> buffers;  // kept alive until zip_close
    // libzip keeps pointers into these strings. The reserve covers one push_back per entry, so the
    // vector does not reallocate; a move could change the address of a short string's bytes.
    buffers.reserve(entries.size());
    for (const auto& entry : entries) {
        std::ifstream in(entry.file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", entry.file.c_str());
            zip_discard(za);
            return 1;
        }
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (IsTextFile(entry.file)) {
            // A leading UTF-8 byte order mark is removed because Windows-1251 has no character for
            // it and the conversion would fail.
            std::string converted;
            if (data.rfind("\xEF\xBB\xBF", 0) == 0)
                data.erase(0, 3);
            if (!Convert(data, converted, "UTF-8", "WINDOWS-1251")) {
                std::fprintf(stderr, "%s: not UTF-8 text that Windows-1251 can hold\n", entry.file.c_str());
                zip_discard(za);
                return 1;
            }
            data.swap(converted);
        }
        std::string rawName;
        if (!Convert(entry.name, rawName, "UTF-8", "CP866")) {
            std::fprintf(stderr, "%s: the name does not fit code page 866\n", entry.name.c_str());
            zip_discard(za);
            return 1;
        }
        buffers.push_back(std::move(data));
        const std::string& bytes = buffers.back();
        zip_source_t* src = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
        // The CP437 flag makes libzip take the name as raw bytes instead of UTF-8, and OVERWRITE
        // replaces an entry of the same name instead of failing.
        const zip_int64_t index = src ? zip_file_add(za, rawName.c_str(), src, ZIP_FL_ENC_CP437 | ZIP_FL_OVERWRITE) : -1;
        if (index < 0) {
            std::fprintf(stderr, "%s: %s\n", entry.name.c_str(), zip_strerror(za));
            // Only a successful add passes ownership of the source to the archive, so it is freed
            // here after a failure.
            zip_source_free(src);
            zip_discard(za);
            return 1;
        }
        zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9);
        // For "html/img/a.png" this is html. A name without '/' is compared whole.
        const std::string top = entry.name.substr(0, entry.name.find('/'));
        if (protectedFolders.count(top) &&
            zip_file_set_encryption(za, static_cast<zip_uint64_t>(index), ZIP_EM_TRAD_PKWARE, password.c_str()) != 0) {
            std::fprintf(stderr, "%s: %s\n", entry.name.c_str(), zip_strerror(za));
            zip_discard(za);
            return 1;
        }
    }
    // The buffers are read, compressed and encrypted here. A failed zip_close leaves the archive
    // handle open, so it still needs zip_discard.
    if (zip_close(za) != 0) {
        std::fprintf(stderr, "cannot write %s: %s\n", temporary.c_str(), zip_strerror(za));
        zip_discard(za);
        return 1;
    }
    fs::rename(temporary, archive, ec);
    if (ec) {
        std::fprintf(stderr, "cannot move the archive into place: %s\n", ec.message().c_str());
        return 1;
    }
    return 0;
}
