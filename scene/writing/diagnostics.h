// SPDX-License-Identifier: MIT
// The check: a line for each procedural with a verdict, in the manner of a
// compiler's diagnostics, and the summary and exit status of a whole shot.
#ifndef PROCBOX_SCENE_DIAGNOSTICS_H
#define PROCBOX_SCENE_DIAGNOSTICS_H

#include "follow.h"
#include "placement.h"

#include <cstdint>
#include <cstdio>
#include <string>

struct checker {
    std::FILE *out = stderr;
    long files = 0;
    long procedurals = 0;
    verdicttally verdicts;
};

// Writes the line of a procedural with a verdict, and counts it.
void checkplacement(checker *c, const placement &p, const judgement &j);

// "FILE:LINE: DelayedReadArchive \"a.rib\"": where a procedural stands
// and what it is, as its diagnostics begin.
std::string diagnosticsubject(const placement &p);

// Writes a note under a diagnostic: FILE:LINE: note: text.
void checknote(checker *c, const char *file, std::uint64_t line, const std::string &text);

// The notes that say what measuring its archive could not do exactly, or
// what was not followed: written into out, each ended by a zero byte;
// returns their count.
int notesof(const placement &p, std::string *out);

// "3 files, 120 procedurals: 2 clipped, 1 loose; 8 archives measured"
std::string checksummary(const checker &c, long archives);

// What the follower hands the check: each placement, and the notes under
// its diagnostics.
placementconsumer checkconsumer(checker *c);

// 3 when a procedural is clipped, without its archive, inverted, or not
// followed: a render would lose geometry, or it cannot be told; else 0.
int checkstatus(const checker &c);

#endif
