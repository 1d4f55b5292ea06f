#include "WindowOpeners.h"

CKVWindowOpeners& WindowOpeners()
{
    static CKVWindowOpeners openers;
    return openers;
}

void RegisterProgramWindows()
{
    // Each window adds its entry here as it is built.
}
