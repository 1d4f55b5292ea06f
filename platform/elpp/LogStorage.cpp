// The one storage of easylogging++ for every program and test of the project.
#include <easylogging++.h>

INITIALIZE_EASYLOGGINGPP
