#include "shared/ZipOneFile.h"

#include <zip.h>

#include <cstdio>
#include <cstring>

#include "Logger.h"
#include "shared/FilePathSplitter.h"
#include "shared/FileUtils.h"
#include "shared/TextConv.h"

namespace {

void LogZipError(zip_error_t* error)
{
    CLogger::Error(std::string(zip_error_strerror(error)));
}

// Entry names are stored raw, so the library's name look-up (which compares
// names decoded as code page 437) cannot find them: compare the raw bytes.
zip_int64_t FindRawEntry(zip_t* archive, const std::string& rawName)
{
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (name && rawName == name)
            return i;
    }
    return -1;
}

// Adds the source as an entry; false (logged) on any failure.
bool AddFile(zip_t* archive, const std::wstring& sourcePath, const std::string& entryName)
{
    const std::string native = PathToNative(sourcePath);
    if (!FileExists(sourcePath)) {
        CLogger::Error("cannot open source file " + WideToAnsi(sourcePath, CP_ACP));
        return false;
    }
    FILE* source = std::fopen(native.c_str(), "rb");
    if (!source) {
        CLogger::Error("cannot open source file " + WideToAnsi(sourcePath, CP_ACP) + ": " + std::strerror(errno));
        return false;
    }
    zip_error_t error;
    zip_error_init(&error);
    // The source owns the stream from here and closes it when the archive has
    // been written or discarded.
    zip_source_t* src = zip_source_filep_create(source, 0, -1, &error);
    if (!src) {
        std::fclose(source);
        LogZipError(&error);
        zip_error_fini(&error);
        return false;
    }
    zip_error_fini(&error);

    const zip_int64_t existing = FindRawEntry(archive, entryName);
    if (existing >= 0 && zip_delete(archive, static_cast<zip_uint64_t>(existing)) != 0) {
        LogZipError(zip_get_error(archive));
        zip_source_free(src);
        return false;
    }
    const zip_int64_t index = zip_file_add(archive, entryName.c_str(), src, ZIP_FL_ENC_CP437);
    if (index < 0) {
        LogZipError(zip_get_error(archive));
        zip_source_free(src);
        return false;
    }
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9) != 0) {
        LogZipError(zip_get_error(archive));
        return false;
    }
    return true;
}

}  // namespace

bool ZipOneFile(const std::wstring& sourcePath, const std::wstring& archivePath)
{
    int errorCode = 0;
    zip_t* archive = zip_open(PathToNative(archivePath).c_str(), ZIP_CREATE, &errorCode);
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, errorCode);
        LogZipError(&error);
        zip_error_fini(&error);
        return false;
    }

    CFilePathSplitter splitter;
    splitter.SetPath(sourcePath);
    splitter.SplitPath();
    const std::string entryName = AnsiToOem866(WideToAnsi(splitter.GetFileName() + splitter.GetExt(), CP_ACP));

    if (entryName.empty() || !AddFile(archive, sourcePath, entryName)) {
        if (entryName.empty())
            CLogger::Error("empty entry name for " + WideToAnsi(sourcePath, CP_ACP));
        zip_discard(archive);
        return false;
    }
    if (zip_close(archive) != 0) {
        LogZipError(zip_get_error(archive));
        zip_discard(archive);
        return false;
    }
    return true;
}
