// Which file a handle reaches: what keeps the log, the input and the output
// from being one file, where reading one would write another.
#pragma once

#include <stdint.h>

#include "platform/kernel32.h"

struct file_identity {
    bool known;  // false for anything but a disk file, and when it cannot be asked
    DWORD volume;
    DWORD index_high;
    DWORD index_low;
};

// The identity of the disk file behind `file`.
file_identity identity_of(HANDLE file);

// The identity of the disk file `name` names; the file is opened for that
// only and closed again.
file_identity identity_of_name(const char* name);

// True only when both are known and name one file.
bool same_file(const file_identity& a, const file_identity& b);
