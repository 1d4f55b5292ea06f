// Kolvane: the pharmacy's desktop client of the marketing portal.
#include <clocale>
#include <cstdio>
#include <cstring>

#include "kv_version.h"

int main(int argc, char** argv)
{
    std::setlocale(LC_NUMERIC, "C");
    if (argc > 1 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-v") == 0)) {
        std::printf("Kolvane %s\n", KV_VERSION_TEXT);
        return 0;
    }
    std::printf("Kolvane %s\n", KV_VERSION_TEXT);
    std::printf("This build holds the foundation libraries only: text conversion and the log.\n"
                "The exchange with the portal is not part of it yet.\n");
    return 0;
}
