// SPDX-License-Identifier: MIT
#ifndef PROCBOX_BOXWRITER_H
#define PROCBOX_BOXWRITER_H

#include "settings.h"

#include <cstddef>
#include <cstdio>

// writebox takes bounds whose six texts come to at most this many bytes
// together, as they do when they come from one request line.
constexpr std::size_t boundlength = 1000000;

// A run of a box's literal text, followed by the place of one corner's
// "x y z" texts (corner 0 to 7) or, for the last run, by nothing.
struct boxpiece {
    unsigned short offset;
    unsigned short length;
    signed char corner;
};

// All the memory the box writer uses, owned by its caller for the whole run
// so that nothing is allocated per box: the text that the settings fix,
// laid out once, and the room where each box's bound texts, its corners and
// then the box itself are put together before they are written.
struct boxtext {
    char literals[4096];
    int used;
    boxpiece pieces[128];
    int count;
    char fields[boundlength + 256];
    char corners[4 * boundlength + 256];
    char staging[1 << 16];
};

// The most places of a box where one corner's text stands: three edges, its
// sphere and the face mesh.
constexpr int cornerplaces = 5;

// The most bytes that writebox writes for one box: its literal text, and
// the corners' texts, which together fit in corners, each in up to
// cornerplaces places.
constexpr std::size_t boxlength = sizeof boxtext::literals + cornerplaces * sizeof boxtext::corners;

// Lays out the box text for these settings; done once, before any request.
void preparebox(const boxsettings &settings, boxtext *box);

// Writes the box for one bound to out, the bound's texts copied unchanged.
// Does not flush: the caller ends the reply.
void writebox(boxtext &box, const char *const bound[6], std::FILE *out);

#endif
