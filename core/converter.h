// The converter: its main function, the scan loop, and child process mode.
#pragma once

#include <stdint.h>

#include "core/backend.h"

// An escape sequence longer than the backend's longest_sequence
// (longest_sequence_limit) is never carried over: the scan drops it as it
// streams past. A file (or a device) is read in blocks of file_block_size:
// larger ones measured no faster, every page a read fills counts in the
// memory the program holds, and a console may refuse much larger reads. A
// pipe is read in blocks of pipe_block_size: such a read takes what is
// waiting, up to its room, so the pages of the block fill only as far as a
// writer keeps ahead, and a writer far ahead is woken once a block, not
// once every 32 KiB. A pipe holds up to 256 KiB (the POSIX layer asks for
// that much; a Windows pipe has its creator's size), and the block is
// larger than that by more than any sequence carried over, so that a read
// of a full pipe still leaves room: a read that fills its room is the one
// sign that more may be waiting (scan.cpp, read_may_wait). A flavour that
// keeps a screen in memory (backend.h, lean_reads) reads a pipe in blocks
// of lean_pipe_block_size instead, a file's block and the room for what a
// read carries over: a writer far ahead then fills each read, and one look
// at the pipe tells how much more is waiting, but the block's pages are an
// eighth as many. Its reads and the wake-ups of the writer cost it 2 to 3 %
// more time, where the pages it saves are a sixth of the peak memory of
// -screentext. The scan's buffer, scan_block_size bytes, is a pipe's block
// and room to place it within a page (scan.cpp, page_start).
// Output and log are gathered in buffers of output_buffer_size bytes.
enum : uint32_t {
    file_block_size = 32768,
    pipe_block_size = (1 << 18) + 2 * longest_sequence_limit,
    lean_pipe_block_size = file_block_size + 2 * longest_sequence_limit,
    scan_block_size = pipe_block_size + 2 * 4096,
    output_buffer_size = 32768,
};

// Parses the command line, opens the input and the log, converts with the
// chosen flavour, reports how it went; returns the exit code.
int32_t converter_main(uint32_t count, char** vector, const flavour_table& flavours);

// How the scan ended.
enum scan_end {
    scan_finished = 1,  // the normal end of the input (end_output has run if begin_output did)
    scan_read_failed,   // a read failed otherwise; end_output has run, GetLastError tells why
    scan_write_failed,  // a write to `out` or to `log` failed: their `error` tells which
};

// Reads `input` in blocks into `buffer` (scan_block_size bytes), hands text
// runs and sequences to the backend and copies consumed bytes to `log` (when not
// null), until the input ends (a read that delivers nothing, or the broken
// pipe of a pipe whose writers have gone) or fails, or a write fails. Before
// every read that could wait, and before it returns, everything gathered in
// `out` and `log` is written. At the end of the input the log also gets the
// unfinished tail, so that it holds every byte read; after a failed write it
// keeps what was consumed until then, and nothing more is converted.
// With `terminal` (-pty: the converter is the program's terminal) a size
// query ESC[18t is answered with its size on the program's input.
struct terminal_size {
    uint32_t columns;
    uint32_t rows;
};
int32_t scan_input(const backend& b, HANDLE input, output_sink* out, output_sink* log,
                   uint8_t* buffer, const terminal_size* terminal = nullptr);

// A failed write to standard output that ends the conversion as the end of
// the input does: the reader has gone (Windows says ERROR_NO_DATA or
// ERROR_BROKEN_PIPE, Wine ERROR_PIPE_NOT_CONNECTED).
bool output_reader_gone(DWORD error);
