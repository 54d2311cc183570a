// SPDX-License-Identifier: MIT
// What measuring an archive found, as a placement carries it to the
// verdicts and the writers: the extent of its geometry and what could not
// be measured exactly. The measuring part makes these; the interpreter
// only hands them on, through the measure that --check registers.
#ifndef PROCBOX_SCENE_MEASURED_H
#define PROCBOX_SCENE_MEASURED_H

#include "matrix.h"

#include <cstdint>

// An axis-aligned box that starts empty and grows by what joins it: its
// box holds nothing until measured says so. A plain record, so that large
// arrays of them cost nothing until they are used.
struct extent6 {
    bound6 box;
    bool measured; // something has joined it
};

// What measuring could not do exactly; each field only ever turns true,
// so that one record gathers the notes of a whole archive.
struct primitivenotes {
    std::uint32_t unmeasured; // bit k: a primitive of kind k is there, not measured
    bool basis;               // cubic control points under a basis whose hull may not hold them
    bool displacementspace;   // a displacement bound in another space, taken as in object space
    bool weight;              // a "Pw" weight of 0 (its point left out) or below (its point kept)
    bool notanumber;          // a value that is not a finite number: what it belongs to left out
    bool count;               // positions that end in part of a point: that part left out
    bool missing;             // a primitive without the positions or numbers it needs
    bool unreadname;          // a parameter's name that binary RIB's kept strings no longer hold
};

// What measuring an archive found beside its geometry's extent.
struct measurednotes {
    primitivenotes primitives;
    bool notfollowed; // a transformation of it that is not followed
    bool instances;   // instances measured by the box of their object
    bool claimed;     // it declares a Bound of its own
    bound6 claim;
};

// The measure of an archive: its extent in its own space, or why it
// cannot be read. Plain, so that a cache of them costs nothing until used.
struct archivemeasure {
    bool found;
    char why[320]; // why it cannot be read
    extent6 extent;
    measurednotes notes;
};

#endif
