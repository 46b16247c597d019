// The one place where POSIX errno values become Win32 error numbers.
#pragma once

#include "platform/kernel32.h"

namespace ombrix::posix {

DWORD win32_error(int errno_value);

// SetLastError with the translation of errno_value.
void fail_with_errno(int errno_value);

// As fail_with_errno, for a failure to reach `path`: Windows tells a missing
// file (ERROR_FILE_NOT_FOUND) from a missing folder on the way to it
// (ERROR_PATH_NOT_FOUND), where POSIX has ENOENT for both.
void fail_with_path_errno(int errno_value, const char* path);

}  // namespace ombrix::posix
