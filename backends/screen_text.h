// The text writer of -screentext: plain UTF-8 text of what the terminal
// shows, each line as it leaves the screen, its trailing blanks left out.
#pragma once

#include "backends/screen_writer.h"

screen_writer text_writer(void);
