// The text writer of -screentext: plain UTF-8 text of what the terminal
// shows, each line as it leaves the screen, its trailing blanks left out.
#pragma once

#include <stdint.h>

#include "terminal/writer.h"

// Blanks at the end of the rows written last, joined by wraps: they are
// written only when text follows them in the same line.
struct text_writer_state {
    uint32_t blanks;
};

screen_writer text_writer(text_writer_state& state);
