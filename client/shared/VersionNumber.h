// Program versions as four numbers: parsed from dotted text, read from a
// file's version stamp ("ProductVersion"), packed into 64 bits for ordering
// (16 bits a part, the first part highest) and printed as dotted text.
//
// Version stamp. An executable of this system carries its version as a stamp
// that the build embeds (see VersionNumber.cpp), in place of a version
// resource. The stamp is found by scanning the file for its 16-byte magic
// "\x7fKvVersionStamp\x01"; it is followed by pairs of zero-terminated UTF-8
// texts, a query path and its value, ended by an empty path:
//   "\VarFileInfo\Translation"            "041904b0"  (language and code page
//                                                      of the first entry)
//   "\StringFileInfo\041904b0\ProductVersion"  "3.62.0.1"
//   "\StringFileInfo\041904b0\FileVersion"     "3.62.0.1"
//   "\LinkTime"                        "00000000001712345678"
// The stamp is looked up the way a version resource is: by the translation's
// key, or by "041904b0" when the stamp has no translation.
//
// "\LinkTime" holds twenty decimal digits: the seconds since 1970 (UTC) at
// which the executable was linked. The compiler leaves zeros there; the build
// writes the time into the linked file (StampLinkTime, run by the build
// after each link), so copying or touching the file does not change it.
#pragma once

#include <cstdint>
#include <string>

struct VersionNumber {
    uint32_t Major = 0;
    uint32_t Minor = 0;
    uint32_t Build = 0;
    uint32_t Revision = 0;

    // Empty text sets every part to 0. Otherwise the text is split at every
    // "." (empty pieces kept) and each of the first four pieces is read with
    // strtol into its part; parts without a piece keep their value.
    void Parse(const std::string& text);
    // Converts to the ANSI code page and calls Parse.
    void ParseWide(const std::wstring& text);
    // ParseWide of the file's "ProductVersion": all parts 0 when the file
    // cannot be read or has no stamp or no such value.
    void FromFileProductVersion(const std::wstring& path);
    // The version built into the running program.
    void FromProgramVersion();

    uint64_t ToUInt64() const;
    // "%u.%u.%u.%u"
    std::string ToString() const;
    // "%u.%u.%u" of the first three parts.
    std::wstring ToShortWString() const;
};

std::string FormatVersion4(unsigned a, unsigned b, unsigned c, unsigned d);
std::string FormatVersion3(unsigned a, unsigned b, unsigned c);

// One value of the file's version stamp (see above), at most 259 characters;
// empty when the file cannot be read, has no stamp or not that value.
std::wstring GetFileVersionString(const std::wstring& name, const std::wstring& path);

// The program's own version text, as the build sets it ("3.62.0.1").
const char* GetBuiltInVersionText();

// The link time of the file's stamp (seconds since 1970, UTC); 0 when the
// file cannot be read, has no stamp or its time was never written.
int64_t GetFileLinkTimeStamp(const std::wstring& path);
// Writes the link time into the stamp of the file. False when the file
// cannot be read or written or carries no stamp with a link time.
bool StampLinkTime(const std::wstring& path, int64_t time);
