// The process entry: run the command line through the program's main, exit
// with its result. No other start-up code runs. This file is linked into
// the program itself, not into the runtime's library: it is the one place
// below program/ that names program_main.
#include "runtime/runtime.h"

#if defined(_WIN32)

extern "C" void process_entry(void) {
    ExitProcess(static_cast<UINT>(run_command_line(GetCommandLineA(), program_main)));
}

#else

// The shell has already split the command line.
int main(int argc, char** argv) {
    ExitProcess(static_cast<UINT>(program_main(static_cast<uint32_t>(argc), argv)));
}

#endif
