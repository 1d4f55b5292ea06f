// Ravolt32: the update program of Kolvane.
#include <cstdio>

#include "kv_version.h"

int main()
{
    std::printf("Ravolt32 %s\n", KV_VERSION_TEXT);
    std::printf("The update program does not install updates in this build yet.\n");
    return 0;
}
