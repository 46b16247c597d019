// The process entry: split the command line, run the program, exit with
// its result. No other start-up code runs.
#include "runtime/runtime.h"

#if defined(_WIN32)

extern "C" void process_entry(void) {
    uint32_t count;
    char** vector = split_command_line(GetCommandLineA(), &count);
    // Without its vector the converter cannot run; end quietly.
    if (!vector) ExitProcess(1);
    ExitProcess(static_cast<UINT>(program_main(count, vector)));
}

#else

// The shell has already split the command line.
int main(int argc, char** argv) {
    ExitProcess(static_cast<UINT>(program_main(static_cast<uint32_t>(argc), argv)));
}

#endif
