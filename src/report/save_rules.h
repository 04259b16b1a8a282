// The save checks moved to the core, where the LIS exports share them with the protocols.
#pragma once

#include "core/save_rules.h"
