// The process entry: run the command line, exit with its result. No other
// start-up code runs.
#include "runtime/runtime.h"

#if defined(_WIN32)

extern "C" void process_entry(void) {
    ExitProcess(static_cast<UINT>(run_command_line(GetCommandLineA())));
}

#else

// The shell has already split the command line.
int main(int argc, char** argv) {
    ExitProcess(static_cast<UINT>(converter_main(static_cast<uint32_t>(argc), argv)));
}

#endif
