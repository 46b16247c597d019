// Calls looked up at run time: this layer is the one module there is, and
// it answers for KERNEL32 by that name.
#include <string.h>
#include <strings.h>

#include "platform/posix/handle.h"

namespace {

// Any value that is not null will do; nothing reads through it.
char kernel32_module;

struct Export {
    const char* name;
    FARPROC address;
};

// Through void (*)(void), the function type that stands for any other.
template <typename Call>
FARPROC as_address(Call call) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(call));
}

const Export exports[] = {
    {"ClosePseudoConsole", as_address(ClosePseudoConsole)},
    {"CreatePseudoConsole", as_address(CreatePseudoConsole)},
    {"DeleteProcThreadAttributeList", as_address(DeleteProcThreadAttributeList)},
    {"InitializeProcThreadAttributeList", as_address(InitializeProcThreadAttributeList)},
    {"ResizePseudoConsole", as_address(ResizePseudoConsole)},
    {"UpdateProcThreadAttribute", as_address(UpdateProcThreadAttribute)},
};

bool names_kernel32(const char* name) {
    return strcasecmp(name, "kernel32.dll") == 0 || strcasecmp(name, "kernel32") == 0;
}

}  // namespace

extern "C" {

HMODULE WINAPI GetModuleHandleA(LPCSTR name) {
    if (name && !names_kernel32(name)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return &kernel32_module;
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name) {
    if (module == &kernel32_module && name) {
        for (const Export& entry : exports) {
            if (strcmp(entry.name, name) == 0) return entry.address;
        }
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}
}
