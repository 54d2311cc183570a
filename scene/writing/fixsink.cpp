// SPDX-License-Identifier: MIT
#include "fixsink.h"

#include <cerrno>
#include <cstring>

namespace {

void putfile(fixsink *s, const void *bytes, std::size_t length)
{
    if (s->failed || length == 0)
        return;
    errno = 0;
    if (std::fwrite(bytes, 1, length, s->file) != length) {
        s->failed = true;
        s->error = errno;
    }
}

// Packs what the buffer holds; finish ends the gzip member.
void pack(fixsink *s, bool finish)
{
    s->z.next_in = reinterpret_cast<Bytef *>(s->buffer);
    s->z.avail_in = static_cast<uInt>(s->used);
    for (;;) {
        s->z.next_out = s->packed;
        s->z.avail_out = sizeof s->packed;
        int status = deflate(&s->z, finish ? Z_FINISH : Z_NO_FLUSH);
        if (status == Z_STREAM_ERROR) {
            s->failed = true;
            return;
        }
        putfile(s, s->packed, sizeof s->packed - s->z.avail_out);
        if (finish ? status == Z_STREAM_END : s->z.avail_out != 0)
            return;
    }
}

void flush(fixsink *s)
{
    if (s->gzip && s->zready)
        pack(s, false);
    else
        putfile(s, s->buffer, s->used);
    s->used = 0;
}

} // namespace

void startsink(fixsink *s, std::FILE *f, bool gzip)
{
    s->file = f;
    // The sink is the buffer: stdio's own would copy every byte once more.
    std::setvbuf(f, nullptr, _IONBF, 0);
    s->gzip = gzip;
    s->failed = false;
    s->error = 0;
    s->used = 0;
    if (!gzip)
        return;
    s->z = z_stream{};
    // 15 + 16: a window of 32 KiB, and gzip's header and trailer.
    s->zready = deflateInit2(&s->z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    s->failed = !s->zready;
}

void putsink(fixsink *s, const char *bytes, std::size_t length)
{
    // Geometry comes in runs as long as the reader's buffer: written as
    // they are, not copied first.
    if (!s->gzip && length >= sizeof s->buffer / 8) {
        flush(s);
        putfile(s, bytes, length);
        return;
    }
    while (length > 0) {
        if (s->used == sizeof s->buffer)
            flush(s);
        std::size_t n = length < sizeof s->buffer - s->used ? length : sizeof s->buffer - s->used;
        std::memcpy(s->buffer + s->used, bytes, n);
        s->used += n;
        bytes += n;
        length -= n;
    }
}

bool endsink(fixsink *s)
{
    if (s->gzip && s->zready) {
        pack(s, true);
        s->used = 0;
        deflateEnd(&s->z);
        s->zready = false;
    } else {
        flush(s);
    }
    errno = 0;
    if (std::fflush(s->file) != 0 && !s->failed) {
        s->failed = true;
        s->error = errno;
    }
    return !s->failed;
}
