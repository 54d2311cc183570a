// SPDX-License-Identifier: MIT
// IfBegin, ElseIf, Else and IfEnd: which requests between them are kept,
// as #if keeps lines. Within a branch that is skipped every branch is
// skipped, and no test is evaluated.
#ifndef PROCBOX_SCENE_CONDITIONS_H
#define PROCBOX_SCENE_CONDITIONS_H

// IfBegin blocks open at once that are followed; deeper ones are counted so
// that their ends match, and every branch of them is kept.
constexpr int conditionroom = 1024;

enum class branch : unsigned char {
    taken,   // this branch is kept
    waiting, // no branch kept yet: a later ElseIf or Else may be
    done,    // a branch was kept before, or the whole block is skipped
};

struct conditions {
    branch levels[conditionroom];
    int depth = 0;
    int beyond = 0; // blocks past the room
};

// Whether the requests read now are skipped.
bool skipping(const conditions &c);

// Whether the test of an IfBegin (elseif false) or ElseIf read now decides
// its branch: false when the branch is skipped whatever it says.
bool testcounts(const conditions &c, bool elseif);

// IfBegin with its test's result (unused when it does not count); false
// when blocks nest past the room.
bool beginif(conditions *c, bool test);

// ElseIf with its test's result, or Else (elseif false); false when no
// IfBegin is open.
bool elsebranch(conditions *c, bool elseif, bool test);

// IfEnd: false when no IfBegin is open.
bool endif(conditions *c);

#endif
