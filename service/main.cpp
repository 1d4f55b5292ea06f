// Ravolt32: the update program of Kolvane and its update service.
#include <string>
#include <vector>

#include "ServiceProgram.h"
#include "shared/PrivateFiles.h"
#include "shared/TextConv.h"

int main(int argc, char** argv)
{
    // Whatever the program creates is private to the user.
    SetPrivateCreationMask();
    std::vector<std::wstring> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.push_back(Utf8ToWide(argv[i]));
    ServiceGlobals& globals = GetServiceGlobals();
    InitServiceGlobals(globals, arguments);
    return ServiceProgramMain(globals);
}
