// Child process mode: the program named after -exec runs with its standard
// handles on two pipes, and its output is what the scan loop converts.
#include "core/converter.h"

#include "runtime/runtime.h"

int32_t start_child(const char*, HANDLE*, HANDLE*) {
    // Launching is not built yet; say so the way every launch failure does.
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    print_out("Could not launch process, error %i\n", GetLastError());
    return 0;
}
