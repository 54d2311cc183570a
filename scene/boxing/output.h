// SPDX-License-Identifier: MIT
// The output: writes the scene's bytes, and each box that procbox drew in
// its request's place, in the scene's own line ends. It writes, and
// nothing else: what became of each request is the queue's to count.
#ifndef PROCBOX_SCENE_OUTPUT_H
#define PROCBOX_SCENE_OUTPUT_H

#include "assembler.h"
#include "scenefault.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Where the bytes of a stretch of the text lie: the byte at offset x is
// bytes[x - offset].
struct heldview {
    const char *bytes;
    std::uint64_t offset;
};

// A request that procbox answered, with what it needs to be written.
struct answered {
    heldview held; // the request's bytes and its definitions
    std::uint64_t start, length;
    const heldspan *definitions;
    int definitioncount;
    bool echoed;     // procbox repeated the request's line before its box
    bool spaceafter; // white space or the end of the text follows the request
    bool afterword;  // a byte of an ASCII word comes right before it
};

struct output {
    int fd = 1;
    bool crlf = false; // the scene's lines end in CR LF, and so do its boxes
    scenefault *fault = nullptr;
    bool gone = false;     // the reader of the output has gone away, or writing failed
    bool feedheld = false; // a box's last line feed, which may be left out
    std::size_t used = 0;
    char buffer[1 << 16];
};

void startoutput(output *o, int fd, bool crlf, scenefault *fault);

// Bytes of the scene as they are.
void putscene(output *o, const char *bytes, std::size_t length);

// A request whose reply held a box: the request itself first when procbox
// repeated its line, else its definitions; then the box, in as many pieces
// as it comes; then its end.
void beginbox(output *o, const answered &a);
void putbox(output *o, const char *box, std::size_t n);
void endbox(output *o, const answered &a);

// A request whose reply held no box, as it is.
void putunboxed(output *o, const answered &a);

// Writes out what is buffered.
void flushoutput(output *o);

#endif
