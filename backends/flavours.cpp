// The flavours of output, in the order of the usage text. Each line of the
// usage text, the bash completion and the manual page's list of switches
// come from here or are checked against it (tests/fake/flavours_test.cpp).
#include "backends/flavours.h"

#include "backends/console.h"
#include "backends/html.h"
#include "backends/screen.h"
#include "core/options.h"

namespace {

backend make_html4(void* state, const options& chosen) {
    return html_backend(static_cast<html_state*>(state), true, chosen.title);
}

backend make_html5(void* state, const options& chosen) {
    return html_backend(static_cast<html_state*>(state), false, chosen.title);
}

backend make_win32(void* state, const options& chosen) {
    // On a pseudo terminal the converter answers the size query itself,
    // with the terminal's size, not the console window's.
    return console_backend(static_cast<console_state*>(state), chosen.exec && !chosen.pty);
}

const flavour entries[] = {
    {"html4", "  -html4          Generate output with FONT tags (no backgrounds)\n",
     sizeof(html_state), make_html4},
    {"html5", "  -html5          Generate output with CSS\n", sizeof(html_state), make_html5},
    {"screen", "  -screen         Generate HTML as the terminal shows it\n", sizeof(screen_state),
     screen_backend},
    {"screentext", "  -screentext     Generate plain text as the terminal shows it\n",
     sizeof(screen_state), screentext_backend},
    {"text", "  -text           Generate output as plain text\n", 0, text_backend},
    {"win32", "  -win32          Convert to native Win32\n", sizeof(console_state), make_win32},
};

}  // namespace

// -html4 when no switch chooses.
const flavour_table program_flavours = {entries, sizeof entries / sizeof entries[0], 0};
