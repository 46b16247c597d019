// The program's main: the one place that knows every layer. It hands the
// table of flavours from backends/ to the converter in core/, so that core
// never calls up into the backends.
#include "backends/flavours.h"
#include "core/converter.h"
#include "runtime/runtime.h"

int32_t program_main(uint32_t count, char** vector) {
    return converter_main(count, vector, program_flavours);
}
