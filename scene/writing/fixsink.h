// SPDX-License-Identifier: MIT
// Where a mended scene goes: standard output or a temporary file, through
// a buffer of its own, packed by gzip when the scene it mends was packed.
#ifndef PROCBOX_SCENE_FIXSINK_H
#define PROCBOX_SCENE_FIXSINK_H

#include <zlib.h>

#include <cstddef>
#include <cstdio>

struct fixsink {
    std::FILE *file = nullptr;
    bool gzip = false;
    z_stream z{};
    bool zready = false;
    bool failed = false; // a write fell short, or zlib refused
    int error = 0;       // the system's error number for it, when it has one
    std::size_t used = 0;
    char buffer[1 << 18];
    unsigned char packed[1 << 16];
};

// Starts writing to f, which the caller keeps and closes; gzip packs it.
void startsink(fixsink *s, std::FILE *f, bool gzip);

// Bytes of the mended scene.
void putsink(fixsink *s, const char *bytes, std::size_t length);

// Writes out all that is held, ends gzip's member, and frees zlib's state:
// false when a write failed, then or before.
bool endsink(fixsink *s);

#endif
