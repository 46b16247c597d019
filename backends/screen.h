// The -screen and -screentext flavours: the terminal (terminal/terminal.h)
// with the page writer (an HTML page) or the text writer behind it.
#pragma once

#include "backends/screen_page.h"
#include "backends/screen_text.h"
#include "core/backend.h"
#include "core/options.h"
#include "terminal/terminal.h"

// The backend's state, in the block the converter provides. The terminal
// comes first: it is what the backend's operations are handed.
struct screen_state {
    terminal t;
    page_writer page;
    text_writer_state text;
};

// `state` holds sizeof(screen_state) bytes.
backend screen_backend(void* state, const options& chosen);
backend screentext_backend(void* state, const options& chosen);
