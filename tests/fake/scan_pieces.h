// The scan loop over an input that arrives in the pieces `cuts` makes (the
// offsets where one read ends and the next begins), with `b`, written to
// the stand-in's standard output: what that output holds at the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/converter.h"
#include "tests/fake/fake_kernel32.h"

// An output buffer of `out_size` bytes; the bytes after it must stay as
// they were.
inline std::string scan_pieces(const backend& b, const std::string& input,
                               const std::vector<size_t>& cuts,
                               uint32_t out_size = output_buffer_size) {
    fake::handle* source = fake::make("input");
    size_t at = 0;
    for (size_t cut : cuts) {
        source->reads.push_back(input.substr(at, cut - at));
        at = cut;
    }
    source->reads.push_back(input.substr(at));
    std::vector<uint8_t> buffer(scan_block_size);
    std::vector<uint8_t> out_buffer(out_size + 64, 0xA5);
    output_sink out;
    init_output(&out, fake::as_handle(fake::std_out()), out_buffer.data(), out_size);
    scan_input(b, fake::as_handle(source), &out, nullptr, buffer.data());
    for (size_t i = out_size; i < out_buffer.size(); i++)
        if (out_buffer[i] != 0xA5) return "(written past the output buffer)";
    return fake::std_out()->written();
}
