// The flavours of output: one table, handed to the converter by the
// program's main.
#pragma once

#include "core/backend.h"

extern const flavour_table program_flavours;
