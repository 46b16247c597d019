// Which file a handle reaches: what keeps the log, the input and the output
// from being one file, where reading one would write another.
#pragma once

#include <stdint.h>

#include "platform/kernel32.h"

struct file_identity {
    bool disk;   // a disk file: only those can be overwritten or grow
    bool known;  // its volume and index could be read
    bool sized;  // its size could be read
    DWORD volume;
    DWORD index_high;
    DWORD index_low;
    DWORD size_high;
    DWORD size_low;
};

// The identity of the file behind `file`. Pipes, consoles and devices are
// no disk files.
file_identity identity_of(HANDLE file);

// The identity of the disk file `name` names; the file is opened for that
// only and closed again. When it cannot be opened, *error (if not null)
// gets the reason, else ERROR_SUCCESS.
file_identity identity_of_name(const char* name, DWORD* error = nullptr);

// True when both are disk files and may be one: their identities name one
// file, or the identity of one cannot be read (Wine cannot tell it for the
// handles it makes from the descriptors a POSIX shell hands over) and their
// sizes do not tell them apart. Doubt counts as the same file: what it
// guards against destroys data.
bool same_file(const file_identity& a, const file_identity& b);

// True when both identities were read, so that same_file was sure.
bool identities_known(const file_identity& a, const file_identity& b);

// True when the file's size was read and is 0.
bool empty_file(const file_identity& file);
