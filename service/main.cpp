// Ravolt32: the update program of Kolvane.
#include <cstdio>

#include "shared/PrivateFiles.h"
#include "shared/VersionNumber.h"

int main()
{
    // Whatever the program creates is private to the user.
    SetPrivateCreationMask();
    // The version comes from the stamp built into this executable, which the
    // client reads to compare program files.
    std::printf("Ravolt32 %s\n", GetBuiltInVersionText());
    std::printf("The update program does not install updates in this build yet.\n");
    return 0;
}
