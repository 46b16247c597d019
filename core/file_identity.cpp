// File identities: volume serial number and file index, and the size for
// when those cannot be had.
#include "core/file_identity.h"

#include "runtime/runtime.h"

file_identity identity_of(HANDLE file) {
    file_identity identity = {false, false, false, 0, 0, 0, 0, 0};
    // Pipes, consoles and devices such as the null device are shared by
    // many without harm; only disk files can be overwritten or grow.
    DWORD type = file_type(file);
    if (type != FILE_TYPE_DISK) return identity;
    identity.disk = true;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(file, &info)) {
        identity.known = identity.sized = true;
        identity.volume = info.dwVolumeSerialNumber;
        identity.index_high = info.nFileIndexHigh;
        identity.index_low = info.nFileIndexLow;
        identity.size_high = info.nFileSizeHigh;
        identity.size_low = info.nFileSizeLow;
        return identity;
    }
    // A size of all ones is also a failure's answer; only the last error
    // tells them apart.
    SetLastError(ERROR_SUCCESS);
    DWORD high = 0;
    DWORD low = GetFileSize(file, &high);
    if (low != 0xFFFFFFFFu || GetLastError() == ERROR_SUCCESS) {
        identity.sized = true;
        identity.size_high = high;
        identity.size_low = low;
    }
    return identity;
}

file_identity identity_of_name(const char* name, DWORD* error) {
    // No access asked and every kind of sharing admitted: this open must
    // neither fail on a file in use nor stand in the way of anyone else.
    HANDLE file = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (error) *error = file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    if (file == INVALID_HANDLE_VALUE) return {false, false, false, 0, 0, 0, 0, 0};
    file_identity identity = identity_of(file);
    CloseHandle(file);
    return identity;
}

bool identities_known(const file_identity& a, const file_identity& b) { return a.known && b.known; }

bool same_file(const file_identity& a, const file_identity& b) {
    if (!a.disk || !b.disk) return false;
    if (identities_known(a, b))
        return a.volume == b.volume && a.index_high == b.index_high && a.index_low == b.index_low;
    // One file has one size: a different size proves two files.
    if (a.sized && b.sized) return a.size_high == b.size_high && a.size_low == b.size_low;
    return true;
}

bool empty_file(const file_identity& file) {
    return file.sized && file.size_high == 0 && file.size_low == 0;
}
