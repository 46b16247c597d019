// File identities: volume serial number and file index.
#include "core/file_identity.h"

#include "runtime/runtime.h"

file_identity identity_of(HANDLE file) {
    file_identity identity = {false, 0, 0, 0};
    // Pipes, consoles and devices such as the null device are shared by
    // many without harm; only disk files can be overwritten or grow.
    DWORD type = file_type(file);
    BY_HANDLE_FILE_INFORMATION info;
    if (type != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info)) return identity;
    identity.known = true;
    identity.volume = info.dwVolumeSerialNumber;
    identity.index_high = info.nFileIndexHigh;
    identity.index_low = info.nFileIndexLow;
    return identity;
}

file_identity identity_of_name(const char* name) {
    // No access asked and every kind of sharing admitted: this open must
    // neither fail on a file in use nor stand in the way of anyone else.
    HANDLE file = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {false, 0, 0, 0};
    file_identity identity = identity_of(file);
    CloseHandle(file);
    return identity;
}

bool same_file(const file_identity& a, const file_identity& b) {
    return a.known && b.known && a.volume == b.volume && a.index_high == b.index_high &&
           a.index_low == b.index_low;
}
