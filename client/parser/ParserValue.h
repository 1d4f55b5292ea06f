// The typed value and the date readers the loaders use.
#pragma once

#include "shared/DateTime.h"
#include "shared/TypedValue.h"
