// The typed-value pieces and date readers the loaders use.
#pragma once

#include "shared/DateTime.h"
#include "shared/TypedValue.h"
