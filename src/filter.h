// SPDX-License-Identifier: MIT
#ifndef PROCBOX_FILTER_H
#define PROCBOX_FILTER_H

#include "boxwriter.h"
#include "settings.h"

#include <cstddef>
#include <cstdio>

// Longest piece of a line read at once; a longer line is answered in pieces.
constexpr int linelength = 999999;
// The longest reply: a line echoed whole (with replace 0, or one that
// mentions options), its box, and the end byte.
constexpr std::size_t replylength = linelength + boxlength + 1;
// The first line written, which names the request that procbox answers.
constexpr char greeting[] = "Procedural\n";
// The byte that ends every reply.
constexpr unsigned char replyend = 0xFF;
// Most tokens looked for in a line and in its bounding box.
constexpr int tokenlimit = 256;

// Greets the host on out, then answers every line read from the file
// descriptor in with exactly one reply ended by the byte 0xFF and a flush,
// until in ends or fails; a non-blocking in with nothing ready is waited
// for. Write errors are ignored: only the end of input ends the run. With
// glibc, where out has a descriptor, each reply is written from out's
// buffer by procbox itself, waiting while a non-blocking out is full,
// whenever the host made it so: given a buffer of replylength bytes, no
// reply loses a byte. Other streams are flushed with fflush.
void runfilter(const boxsettings &settings, int in, std::FILE *out);

// After a read from fd, or a write to it, that failed with errno saying
// why: true, once fd is ready again, when it failed only because fd is
// non-blocking and was not ready; false for any other failure, which is
// final. Windows has no non-blocking mode: there it is always false.
bool waitedforinput(int fd);
bool waitedforoutput(int fd);

#endif
