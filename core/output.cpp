// The gathered output.
#include "core/output.h"

#include "runtime/runtime.h"

namespace {

// Writes the bytes whole: a pipe or a terminal may take fewer than asked.
void write_all(output_sink* sink, const uint8_t* bytes, uint32_t length) {
    while (length > 0 && sink->error == 0) {
        DWORD written = 0;
        if (!WriteFile(sink->handle, bytes, length, &written, nullptr)) {
            DWORD error = GetLastError();
            sink->error = error ? error : ERROR_GEN_FAILURE;
        } else if (written == 0 || written > length) {
            sink->error = ERROR_GEN_FAILURE;
        } else {
            bytes += written;
            length -= written;
        }
    }
}

}  // namespace

void init_output(output_sink* sink, HANDLE handle, uint8_t* data, uint32_t size) {
    sink->handle = handle;
    sink->data = data;
    sink->used = 0;
    sink->size = size;
    sink->error = 0;
}

void put_bytes(output_sink* sink, const void* bytes, uint32_t length) {
    const uint8_t* from = static_cast<const uint8_t*>(bytes);
    if (sink->error) return;
    uint32_t room = output_free(sink);
    if (length <= room) {
        copy_bytes(sink->data + sink->used, from, length);
        sink->used += length;
        return;
    }
    // Fill the buffer, write it, and send a piece larger than the buffer
    // straight from where it is.
    copy_bytes(sink->data + sink->used, from, room);
    sink->used = sink->size;
    from += room;
    length -= room;
    write_all(sink, sink->data, sink->used);
    sink->used = 0;
    if (length >= sink->size) {
        write_all(sink, from, length);
        return;
    }
    if (sink->error) return;
    copy_bytes(sink->data, from, length);
    sink->used = length;
}

int32_t flush_output(output_sink* sink) {
    if (sink->used > 0 && sink->error == 0) write_all(sink, sink->data, sink->used);
    sink->used = 0;
    return sink->error == 0 ? 1 : 0;
}
