// The HTML backends: FONT-tag flavour (html_level 4) and CSS flavour.
#pragma once

#include <stdint.h>

#include "core/output_ops.h"

extern int32_t html_level;
extern uint8_t span_open;
extern uint8_t underline_open;

int32_t begin_html(output_sink* out, HANDLE child_input);
int32_t end_html(output_sink* out, HANDLE child_input);
int32_t emit_html_text(output_sink* out, HANDLE child_input, const uint8_t* bytes, uint32_t length);
int32_t emit_html_escape(output_sink* out, HANDLE child_input, const uint8_t* sequence,
                         uint32_t length);
