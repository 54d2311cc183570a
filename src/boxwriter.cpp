// SPDX-License-Identifier: MIT
#include "boxwriter.h"

#include <cassert>
#include <cstdarg>
#include <cstring>

namespace {

// Texts are moved in blocks of this many bytes: a box is mostly corner texts
// of a few bytes with a blank or two between them, and a fixed-size move
// costs an instruction or two where a call to copy the exact length would
// cost far more. Every buffer that is read or written this way keeps that
// much slack after its last byte in use.
constexpr std::size_t block = 16;

constexpr std::size_t literalroom = sizeof boxtext::literals - block;
constexpr std::size_t stagingroom = sizeof boxtext::staging - block;

void addtext(boxtext *box, const char *text, std::size_t length)
{
    // The longest possible layout (two 99-byte names, nine colour and
    // opacity numbers, the fixed literals) is well under the buffer.
    assert(length <= literalroom - static_cast<std::size_t>(box->used));
    std::memcpy(box->literals + box->used, text, length);
    box->used += static_cast<int>(length);
    box->pieces[box->count - 1].length += static_cast<unsigned short>(length);
}

void addformat(boxtext *box, const char *format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Names are at most 99 bytes and numbers a dozen: nothing is cut.
    assert(n >= 0 && static_cast<std::size_t>(n) < sizeof text);
    addtext(box, text, static_cast<std::size_t>(n));
}

// The places laid out so far where corner's text stands; only asserts ask.
[[maybe_unused]] int placesof(const boxtext *box, int corner)
{
    int places = 0;
    for (int i = 0; i < box->count; i++)
        places += box->pieces[i].corner == corner;
    return places;
}

void addcorner(boxtext *box, int corner)
{
    // A box has at most 40 corner places, and so 41 pieces.
    assert(box->count < static_cast<int>(sizeof box->pieces / sizeof box->pieces[0]));
    // boxlength, and with it the output buffer, counts on it.
    assert(placesof(box, corner) < cornerplaces);
    box->pieces[box->count - 1].corner = static_cast<signed char>(corner);
    box->pieces[box->count++] = {static_cast<unsigned short>(box->used), 0, -1};
}

// Copies a point-list literal; each of its four "%s %s %s" groups is the
// place of one corner's x, y and z texts, in turn.
void addpoints(boxtext *box, const char *literal, int c0, int c1, int c2, int c3)
{
    const int corners[4] = {c0, c1, c2, c3};
    const char group[] = "%s %s %s";
    const char *run = literal;
    for (int corner : corners) {
        const char *place = std::strstr(run, group);
        if (place == nullptr)
            break;
        addtext(box, run, static_cast<std::size_t>(place - run));
        addcorner(box, corner);
        run = place + sizeof group - 1;
    }
    addtext(box, run, std::strlen(run));
}

void addcolor(boxtext *box, const double color[3])
{
    // Only the red component says whether a colour was given.
    if (color[0] >= 0)
        addformat(box, "Color %g %g %g\n", color[0], color[1], color[2]);
}

// The point-list literals, blanks and all: the blanks where two writes meet
// are part of the output and differ between the lists. They are written as
// printf formats only so that they read like the output: they never reach
// printf. addpoints cuts them at each "%s %s %s", where a corner's texts
// are copied in later, unformatted, as the request wrote them.
const char edgepoints[] = " %s %s %s  %s %s %s  %s %s %s  %s %s %s ";
const char edgepointsopen[] = " %s %s %s  %s %s %s  %s %s %s  %s %s %s";
const char pointsfirst[] = " \"P\" [%s %s %s  %s %s %s  %s %s %s  %s %s %s";
const char pointslast[] = " %s %s %s  %s %s %s  %s %s %s  %s %s %s]\n";

// Corners 0 to 7 in order, for the corner spheres and the face mesh alike.
void addcorners(boxtext *box)
{
    addpoints(box, pointsfirst, 0, 1, 2, 3);
    addpoints(box, pointslast, 4, 5, 6, 7);
}

} // namespace

void preparebox(const boxsettings &s, boxtext *box)
{
    box->used = 0;
    box->count = 1;
    box->pieces[0] = {0, 0, -1};

    addformat(box, "AttributeBegin\n");
    addformat(box, "Surface \"%s\"\n", s.surface);

    if (s.linewidth > 0 && s.linealpha > 0) {
        addformat(box, "AttributeBegin\n");
        addcolor(box, s.linecolor);
        addformat(box, "Opacity %g %g %g\n", s.linealpha, s.linealpha, s.linealpha);
        addformat(box, "Attribute \"curve\" \"type\" \"%s\"\n", s.linetype);
        addformat(box, "Curves \"linear\" [2 2 2 2  2 2 2 2  2 2 2 2] \"nonperiodic\" \"constantwidth\" [%g]\n",
                  s.linewidth);
        // Twelve two-point curves: around the zmin face, around the zmax
        // face, then the four edges along z.
        addformat(box, " \"P\" [");
        addpoints(box, edgepoints, 0, 1, 1, 3);
        addpoints(box, edgepoints, 3, 2, 2, 0);
        addpoints(box, edgepoints, 4, 5, 5, 7);
        addpoints(box, edgepoints, 7, 6, 6, 4);
        addpoints(box, edgepointsopen, 0, 4, 1, 5);
        addpoints(box, pointslast, 2, 6, 3, 7);
        addformat(box, "AttributeEnd\n");
    }

    if (s.cornerwidth > 0 && s.corneralpha > 0) {
        addformat(box, "AttributeBegin\n");
        addcolor(box, s.cornercolor);
        addformat(box, "Opacity %g %g %g\n", s.corneralpha, s.corneralpha, s.corneralpha);
        addformat(box, "Attribute \"point\" \"type\" \"sphere\"\n");
        addformat(box, "Points \"constantwidth\" [%g]\n", s.cornerwidth);
        addcorners(box);
        addformat(box, "AttributeEnd\n");
    }

    if (s.boxalpha > 0) {
        addformat(box, "AttributeBegin\n");
        addcolor(box, s.boxcolor);
        addformat(box, "Opacity %g %g %g\n", s.boxalpha, s.boxalpha, s.boxalpha);
        // The point list follows the index list on the same line.
        addformat(box, "PointsPolygons [4 4 4 4 4 4] [0 2 3 1  1 3 7 5  5 7 6 4  4 6 2 0  2 6 7 3  4 0 1 5]");
        addcorners(box);
        addformat(box, "AttributeEnd\n");
    }

    addformat(box, "AttributeEnd\n");
}

namespace {

// Copies whole blocks, at least one, reading and writing up to block bytes
// past the end of the text.
char *copyblocks(char *to, const char *from, std::size_t length)
{
    std::size_t i = 0;
    do {
        std::memcpy(to + i, from + i, block);
        i += block;
    } while (i < length);
    return to + length;
}

// The bound text that a corner takes on an axis (0 x, 1 y, 2 z): bit 0 of
// the corner's number picks xmax over xmin, bit 1 ymax, bit 2 zmax.
int fieldof(int corner, int axis)
{
    return 2 * axis + ((corner >> axis) & 1);
}

// Writes out what the staging buffer holds to make room for a text of this
// length, or writes out the text itself when it is larger than the whole
// buffer; true when the text is still to be added.
bool makeroom(boxtext &box, std::size_t &staged, const char *text, std::size_t length, std::FILE *out)
{
    std::fwrite(box.staging, 1, staged, out);
    staged = 0;
    if (length <= stagingroom)
        return true;
    std::fwrite(text, 1, length, out);
    return false;
}

// Adds a text to the box being gathered in the staging buffer.
inline void put(boxtext &box, std::size_t &staged, const char *text, std::size_t length, std::FILE *out)
{
    if (length > stagingroom - staged && !makeroom(box, staged, text, length, out))
        return;
    copyblocks(box.staging + staged, text, length);
    staged += length;
}

} // namespace

void writebox(boxtext &box, const char *const bound[6], std::FILE *out)
{
    // The bound's texts are copied next to each other into a buffer with
    // slack, so that the corners can be laid out from them in blocks.
    const char *field[6];
    std::size_t length[6];
    char *end = box.fields;
    for (int i = 0; i < 6; i++) {
        length[i] = std::strlen(bound[i]);
        assert(length[i] <= boundlength - static_cast<std::size_t>(end - box.fields));
        std::memcpy(end, bound[i], length[i]);
        field[i] = end;
        end += length[i];
    }

    // Each corner's "x y z" stands in up to five places of the box: it is
    // put together once.
    const char *corner[8];
    std::size_t cornerlength[8];
    end = box.corners;
    for (int c = 0; c < 8; c++) {
        corner[c] = end;
        for (int axis = 0; axis < 3; axis++) {
            int f = fieldof(c, axis);
            end = copyblocks(end, field[f], length[f]);
            *end++ = ' ';
        }
        cornerlength[c] = static_cast<std::size_t>(end - 1 - corner[c]);
    }

    // Write results are not examined: a reader that has gone away must not
    // stop the rest of the reply or the requests after it.
    std::size_t staged = 0;
    for (int i = 0; i < box.count; i++) {
        const boxpiece &piece = box.pieces[i];
        put(box, staged, box.literals + piece.offset, piece.length, out);
        if (piece.corner >= 0)
            put(box, staged, corner[piece.corner], cornerlength[piece.corner], out);
    }
    std::fwrite(box.staging, 1, staged, out);
}
