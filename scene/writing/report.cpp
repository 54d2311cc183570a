// SPDX-License-Identifier: MIT
#include "report.h"

#include "diagnostics.h"
#include "fixvalues.h"
#include "json.h"
#include "sysfile.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// A name, or null; a name cut short ends in the ellipsis within its
// quotes.
void stringornull(textout *t, const char *text, std::size_t length, bool cut)
{
    // When cut is set, the three bytes of cutmark are appended and counted in the length passed
    // on, so the ellipsis lands inside the quotes.
    if (text == nullptr)
        puttext(t, "null");
    else if (!cut)
        putjsonstring(t, text, length);
    else
        putjsonstring(t, (std::string(text, length) + cutmark).c_str(), length + 3);
}

// The texts of the bound's numbers, made once: the world box of a bound
// under no transformation holds the same values in another order.
struct boundtexts {
    // These are parallel arrays, with entry k valid for k < count; a default-made value has count
    // 0 and matches nothing.
    double v[6];
    char text[6][jsonnumberroom];
    std::size_t length[6];
    int count = 0;
};

// Equality alone would let -0 reuse the text of 0, so the sign bits must match too; a NaN equals
// nothing, so its text is made afresh.
void putknownnumber(textout *t, double v, const boundtexts &known)
{
    for (int k = 0; k < known.count; k++)
        if (known.v[k] == v && std::signbit(known.v[k]) == std::signbit(v)) {
            puttext(t, known.text[k], known.length[k]);
            return;
        }
    putjsonnumber(t, v);
}

// Writes "[a, b, ...]", reusing a kept text wherever a value matches one from known.
void numbers(textout *t, const double *v, int n, const boundtexts &known)
{
    puttext(t, "[", 1);
    for (int k = 0; k < n; k++) {
        if (k > 0)
            puttext(t, ", ", 2);
        putknownnumber(t, v[k], known);
    }
    puttext(t, "]", 1);
}

// Writes the bound's numbers, and keeps their texts in known.
void boundnumbers(textout *t, const bound6 &b, boundtexts *known)
{
    // Texts are made before writing, so the world box, written next, can reuse them.
    for (int k = 0; k < 6; k++) {
        known->v[k] = b.v[k];
        known->length[k] = jsonnumber(known->text[k], b.v[k]);
    }
    known->count = 6;
    numbers(t, b.v, 6, *known);
}

void count(textout *t, unsigned long long n)
{
    // Twenty-four bytes hold any unsigned long long in decimal, which takes at most 20 digits, so
    // to_chars cannot run out of room.
    char *room = textroom(t, 24);
    textused(t, static_cast<std::size_t>(std::to_chars(room, room + 24, n).ptr - room));
}

// A bound that --fix writes, its floats as it writes them.
void fixednumbers(textout *t, const fixing &f)
{
    puttext(t, "[", 1);
    for (int k = 0; k < 6; k++) {
        char text[fixtextroom];
        if (k > 0)
            puttext(t, ", ", 2);
        puttext(t, text, fixtext(text, f, k));
    }
    puttext(t, "]", 1);
}

} // namespace

// On failure, file stays null, so later placements write nothing and closereport returns false.
bool openreport(report *r, const char *path)
{
    r->file = createfile(path);
    if (r->file == nullptr) {
        r->failed = true;
        r->why = std::string("cannot write ") + path + ": " + std::strerror(errno);
        return false;
    }
    starttext(&r->out, r->file);
    return true;
}

void reportplacement(report *r, const placement &p, const judgement &j)
{
    textout *t = &r->out;
    if (r->file == nullptr)
        return;
    puttext(t, "{\"file\": ");
    putjsonstring(t, p.file, std::strlen(p.file));
    puttext(t, ", \"line\": ");
    count(t, p.line);
    puttext(t, ", \"offset\": ");
    count(t, p.offset);
    puttext(t, ", \"frame\": ");
    if (p.inframe)
        putjsonnumber(t, p.frame);
    else
        puttext(t, "null");
    puttext(t, ", \"request\": ");
    puttext(t, p.procedural2 ? "\"Procedural2\"" : "\"Procedural\"");
    puttext(t, ", \"type\": ");
    stringornull(t, p.type, p.typelength, p.typecut);
    puttext(t, ", \"archive\": ");
    stringornull(t, p.archive, p.archivelength, p.archivecut);
    puttext(t, ", \"bound\": ");
    // If there is no bound, count stays 0, and world and geometry make every text themselves.
    boundtexts known;
    if (p.hasbound)
        boundnumbers(t, p.bound, &known);
    else
        puttext(t, "null");
    puttext(t, ", \"world\": ");
    if (j.hasworld)
        numbers(t, j.world.v, 6, known);
    else
        puttext(t, "null");
    puttext(t, ", \"raster\": ");
    if (j.hasraster) {
        const double r4[4] = {j.raster.xmin, j.raster.ymin, j.raster.xmax, j.raster.ymax};
        // Raster corners are not the bound's numbers, so an empty table is passed.
        numbers(t, r4, 4, boundtexts());
    } else {
        puttext(t, "null");
    }
    puttext(t, ", \"geometry\": ");
    // Geometry is written only when its archive was found, checked and measured; otherwise it is
    // null.
    if (p.checked && p.noarchive == nullptr && p.geometry.measured)
        numbers(t, p.geometry.box.v, 6, known);
    else
        puttext(t, "null");
    // The "fixed" key appears only when a fixing is attached; without one, the line has no such
    // key at all.
    if (r->fix != nullptr) {
        puttext(t, ", \"fixed\": ");
        if (r->fix->mended)
            fixednumbers(t, *r->fix);
        else
            puttext(t, "null");
    }
    puttext(t, ", \"verdicts\": [");
    bool first = true;
    // Verdict names follow their index order, not the order in which they were judged.
    for (int v = 0; v < verdicts; v++) {
        if (!j.is[v])
            continue;
        puttext(t, first ? "\"" : ", \"");
        puttext(t, verdictnames[v]);
        puttext(t, "\"", 1);
        first = false;
    }
    puttext(t, "]", 1);
    puttext(t, ", \"notes\": [");
    std::string notes;
    // notesof packs n texts into notes, each ending in a NUL byte; the loop steps past each one by
    // its strlen plus one. For example, "ab\0c\0" with n = 2 gives "ab" at 0 and "c" at 3.
    int n = notesof(p, &notes);
    for (std::size_t at = 0, k = 0; k < static_cast<std::size_t>(n); k++) {
        std::size_t length = std::strlen(notes.c_str() + at);
        if (k > 0)
            puttext(t, ", ", 2);
        putjsonstring(t, notes.c_str() + at, length);
        at += length + 1;
    }
    // The newline ends the object, so each procedural is exactly one line.
    puttext(t, "]}\n", 3);
}

bool closereport(report *r)
{
    // A report never opened gives true; one whose open failed gives false, with its why kept.
    if (r->file == nullptr)
        return !r->failed;
    int error = finishtext(&r->out);
    int closed = closetext(&r->out);
    r->file = nullptr;
    // The finish error wins over the close error, so the first failure is the one reported.
    error = error != 0 ? error : closed;
    if (error != 0) {
        r->failed = true;
        r->why = std::string("cannot write the report: ") + std::strerror(error);
    }
    return error == 0;
}

namespace {

void reportplaced(void *context, const placement &p, const judgement &j)
{
    reportplacement(static_cast<report *>(context), p, j);
}

} // namespace

placementconsumer reportconsumer(report *r)
{
    // reportplaced fills the first slot and r the last; the three slots between are null.
    return {reportplaced, nullptr, nullptr, nullptr, r};
}
