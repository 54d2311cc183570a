// SPDX-License-Identifier: MIT
// The input: the bytes of a scene's text, read from a file, standard
// input or a zip member and unpacked from gzip on the way; it owns the
// packed bytes' buffer and zlib's state.
#ifndef PROCBOX_SCENE_RIBINPUT_H
#define PROCBOX_SCENE_RIBINPUT_H

#include "zipmember.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The text of a scene: a file, a member of a zip file (A.zip!B) or
// standard input, unpacked on the way when it starts with gzip's two magic
// bytes. It is read through one fixed buffer of packed bytes, so that
// memory does not grow with the file.
struct ribinput {
    int fd = -1;
    std::unique_ptr<zipmember> zip; // the member read, when the text is one
    bool owned = false;             // fd was opened here and is closed here
    const char *name = "";          // the file as messages name it
    bool compressed = false;
    bool inflating = false; // a gzip member is being unpacked
    z_stream z{};
    bool zready = false; // z holds zlib's state
    unsigned char packed[1 << 16];
    std::size_t packedstart = 0, packedend = 0;
    bool rawended = false; // the file itself has ended
    bool ended = false;    // the text has ended, or reading it failed
    bool failed = false;
    bool failsnext = false;      // why holds a fault found past the bytes handed out: the next read fails
    char why[256] = "";          // why reading failed
    std::uint64_t given = 0;     // bytes of text handed out so far
    std::size_t most = SIZE_MAX; // the most one read hands out: tests read in small pieces

    ribinput() = default;
    ribinput(const ribinput &) = delete;
    ribinput &operator=(const ribinput &) = delete;
    ~ribinput();
};

// Opens path for reading, "-" being standard input, A.zip!B member B of the
// zip file A unless a file has that very name; false, with the reason in
// why, when it cannot be opened.
bool openinput(ribinput *in, const char *path);

// Reads the text from fd, which stays open; name is for messages.
void openinputfd(ribinput *in, int fd, const char *name);

// Whether the descriptor out writes to a regular file that in reads: a
// copy into it would be read back in, without end.
bool readsoutput(const ribinput *in, int out);

// Whether writing the file at path would write over the one that the
// input named input reads ("-" standard input, A.zip!B the zip file A):
// the same regular file, whatever its names.
bool writesinput(const char *path, const char *input);

// "byte offset 120", counted in the text the input hands out, with "of
// its unpacked text" after it when that is gzip's.
std::string offsetwords(const ribinput &in, std::uint64_t offset);

// Puts the next bytes of the text, at most room of them, into buffer and
// returns their count: 0 once the text has ended or reading has failed
// (failed then says which, and why says why).
std::size_t readinput(ribinput *in, char *buffer, std::size_t room);

#endif
