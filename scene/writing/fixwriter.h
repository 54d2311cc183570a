// SPDX-License-Identifier: MIT
// --fix: the scene written again as it is read, each bound that loses
// geometry mended where its bytes stand. A consumer of the one read loop
// beside the follower: it holds a Procedural or Procedural2 request from
// its first byte until it settles, takes the judgement that the follower
// places it with, and writes the request with its bound's values replaced,
// or as it is; every other byte goes out as it comes.
#ifndef PROCBOX_SCENE_FIXWRITER_H
#define PROCBOX_SCENE_FIXWRITER_H

#include "diagnostics.h"
#include "fixsink.h"
#include "fixvalues.h"
#include "follow.h"
#include "report.h"

#include <cstddef>
#include <cstdint>
#include <string>

// A request longer than this is written as it is read, its bound left.
constexpr std::size_t fixholdroom = 1 << 20;

struct fixer {
    fixmode mode = fixmode::losing;
    follower *state = nullptr;
    checker *check = nullptr; // the diagnostics, and the tally of the mended scene
    fixsink *out = nullptr;
    tokenconsumer follow{}; // the follower's own consumer, handed each token first

    // The request held, from its first byte.
    bool holding = false;
    bool overlong = false; // the request being read outgrew the hold, and goes out as it comes
    std::uint64_t holdstart = 0;
    std::size_t held = 0;

    // The procedural settling now, where its bytes stand, as judged.
    bool pending = false;
    std::uint64_t pendingoffset = 0;
    fixing pendingfix{};

    // The fix of the placement just handed out, for the report.
    fixing last{};

    long mended[verdicts] = {};
    long left[leftreasons] = {};
    long filemended = 0; // bounds mended in the file being read

    char hold[fixholdroom];
};

// Starts a run's fixes, judged by the follower state and said through
// check.
void startfixer(fixer *x, fixmode mode, follower *state, checker *check);

// What the follower hands the fixes: each placement, first of its
// consumers, so that the report after it can tell the fix.
placementconsumer fixconsumer(fixer *x);

// Reads the scene that in holds through the follower, and writes it to
// out mended: false, with why, when it cannot be read to its end.
bool fixscene(fixer *x, ribinput *in, fixsink *out, std::string *why);

// "3 bounds mended (2 clipped, 1 huge), 1 left (noarchive)"
std::string fixsummary(const fixer &x);

#endif
