// Run by the build after an executable is linked: writes the link time into
// the executable's version stamp (see shared/VersionNumber.h).
//   kv_stamp_link_time <executable>
// The time is now, or SOURCE_DATE_EPOCH when that is set (reproducible
// builds). A file without a stamp is left as it is: not every executable
// links the unit that carries it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "shared/TextConv.h"
#include "shared/VersionNumber.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kv_stamp_link_time <executable>\n");
        return 2;
    }
    int64_t now = static_cast<int64_t>(std::time(nullptr));
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) {
        char* end = nullptr;
        errno = 0;
        const long long value = std::strtoll(epoch, &end, 10);
        if (errno != 0 || *end != '\0' || value < 0) {
            std::fprintf(stderr, "kv_stamp_link_time: SOURCE_DATE_EPOCH is not a time: %s\n", epoch);
            return 2;
        }
        now = value;
    }
    const std::wstring path = Utf8ToWide(argv[1]);
    if (GetFileVersionString(L"ProductVersion", path).empty())
        return 0;  // no stamp in this executable
    if (!StampLinkTime(path, now)) {
        std::fprintf(stderr, "kv_stamp_link_time: cannot write the link time into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
