// SPDX-License-Identifier: MIT
// The measure of an archive: an interpreter of its own over the scene
// state's core, which reads the archive, and the files it reads in place,
// through the one read loop and adds up the extent of its geometry in the
// archive's own space: every primitive's, through the archive's own
// transformations, and the declared bound of every procedural in it, which
// the renderer trusts. It asks the core for the transformation, the
// blocks, the records of objects and the options, and keeps what only
// measuring needs: the extent, where primitives go, what widens them.
#ifndef PROCBOX_SCENE_MEASURE_H
#define PROCBOX_SCENE_MEASURE_H

#include "cachedmeasure.h"
#include "geometry.h"
#include "measured.h"
#include "readloop.h"
#include "state.h"

#include <string>

// The requests measured beside the state's: these, then Attribute, Basis
// and Bound, then every primitive's; nullptr ends the list. And their
// first letters.
const char *const *measurednames();
const char *measuredinitials();

// What widens the geometry measured in an archive, saved by attribute
// blocks.
struct widening {
    double displacement;       // Attribute "displacementbound" "sphere"
    bool displacementestimate; // in another space than the object's
    bool basisestimate;        // a Basis whose hull may not hold its points
};

// What a block saves beside the core's transformation.
struct measuredblock {
    widening widen;
    extent6 *into;
};

struct measurestate {
    const char *searchfolder = nullptr; // where files are looked for, before the current folder
    scenestate state;
    request current;
    filestack files;

    // The extent of the archive's geometry, where primitives go (the
    // archive's extent, or an object's while it is defined), and the
    // primitive being measured.
    extent6 extent;
    measurednotes measured;
    extent6 *into = nullptr;
    widening widen{};
    measuredblock blocks[blockroom]; // by the depth of the core's block that saves it
    extent6 records[recordroom];     // what each object or inline archive draws, in its own space
    extent6 unrecorded;              // what one that cannot be recorded draws, which lasts nowhere
    bool inprimitive = false;
    primitivemeasure primitive;
    std::string unread;   // the first fault that stopped the reading of its files
    inplacefiles inplace; // what it read in place, for the cache of measures
};

// Measures the archive at path, found already, into m->extent and
// m->measured: false, with why, when it cannot be opened, or it or a file
// it reads in place cannot be read to its end.
bool measurefile(measurestate *m, const char *path, const char *searchfolder, bool quiet, std::string *why);

#endif
