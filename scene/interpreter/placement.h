// SPDX-License-Identifier: MIT
// A procedural where the renderer meets it: its request, its bound, the
// transformation and camera it is seen through, what measuring its
// archive found; and the verdicts on it, and their tally. The follower of
// the scene places procedurals; the report, the preview and the check
// each take the placement and its verdicts.
#ifndef PROCBOX_SCENE_PLACEMENT_H
#define PROCBOX_SCENE_PLACEMENT_H

#include "assembler.h"
#include "camera.h"
#include "matrix.h"
#include "measured.h"

#include <cstddef>
#include <cstdint>
#include <string>

// An object or inline archive replayed, where a procedural in it was
// read from.
struct replaysite {
    bool object;      // an object instanced, else an inline archive read
    bool named;       // by its name, else by its number
    double handle;    // an object's number
    const char *name; // its name's text
    std::size_t namelength;
    const char *file; // where the ObjectInstance or ReadArchive stands
    std::uint64_t line;
};

struct placement {
    const char *file; // as the report names it
    std::uint64_t line, offset;
    bool inframe;
    double frame;
    bool procedural2;
    const char *type; // the procedural's first string, or nullptr
    std::size_t typelength;
    const char *archive; // the file a DelayedReadArchive names, or nullptr
    std::size_t archivelength;
    bool typecut, archivecut; // longer than the scene state keeps: the first bytes
    bool hasbound;            // six numbers
    bound6 bound;
    passreason reason;     // why it has no box: none when it has
    const matrix *samples; // its transformation, once per motion sample
    int samplecount;
    const char *notfollowed; // the request that took its transformation out of reach, or nullptr
    const camera *view;      // nullptr when the scene has no camera there
    const char *noraster;    // why the camera there gives no raster, or nullptr
    // The objects and inline archives it was replayed from, outermost
    // first.
    const replaysite *sites;
    int sitecount;
    // With --check, what measuring its archive found: why it could not be
    // read, or the extent of its geometry in the procedural's space.
    bool checked;
    const char *noarchive;
    extent6 geometry;
    const measurednotes *notes;
};

enum class verdict : unsigned char {
    inverted,    // a min above its max
    nonfinite,   // nan or inf
    huge,        // a value of magnitude 1e6 or more: the renderer opens it at once
    offscreen,   // it misses the picture: the renderer never opens it
    notfollowed, // a transformation that is not followed touched it
    // Why procbox-scene passes it through without a box.
    boundmissing, // no bound of six values
    boundword,    // a bound value that is not a number
    boundlayout,  // parameters of another layout
    boundcut,     // the text ends inside the request
    // What measuring its archive finds.
    clipped,     // the geometry reaches out of the bound: the renderer cuts it off
    loose,       // the bound is over 8 times the geometry's volume: opened early
    noarchive,   // the archive cannot be found or read
    empty,       // the archive holds no geometry
    notmeasured, // a primitive whose extent is not measured
};
constexpr int verdicts = static_cast<int>(verdict::notmeasured) + 1;

// Each verdict's name, by its index.
extern const char *const verdictnames[verdicts];

struct judgement {
    // The side where the geometry reaches furthest out of the bound: its
    // axis (0 x, 1 y, 2 z), whether past the maximum, how far it reaches,
    // and by what part of the bound's size on that axis.
    int clipaxis;
    bool clipabove;
    double clipreach, clipfraction;
    double looseness; // the bound's volume over the geometry's
    bool hasworld;
    bound6 world; // the box of the bound's corners in the world, over the motion samples
    bool hasraster;
    rasterrect raster; // the box of its projected edges, in pixels
    // A clipped or inverted bound written as xmin ymin zmin xmax ymax
    // zmax, which holds the geometry in the order a bound is read: that
    // order.
    bool hinted;
    bound6 hint;
    bool is[verdicts]; // by the verdict's index
};

// Whether the judgement gives the verdict v, and gives it or not.
inline bool has(const judgement &j, verdict v)
{
    return j.is[static_cast<int>(v)];
}
inline void mark(judgement *j, verdict v, bool on = true)
{
    j->is[static_cast<int>(v)] = on;
}

// Judges a placed procedural.
void judge(const placement &p, judgement *j);

// How many procedurals have each verdict: of a run, a frame's picture, a
// shot's check.
struct verdicttally {
    long counts[verdicts] = {};
};

// Counts the verdicts of a judgement.
void tally(verdicttally *t, const judgement &j);

// How many have the verdict v.
inline long counted(const verdicttally &t, verdict v)
{
    return t.counts[static_cast<int>(v)];
}

// The verdicts counted, "2 huge, 1 offscreen"; empty when there are none.
std::string tallywords(const verdicttally &t);

// The words that the summary adds for the verdicts of a run: "; verdicts:
// 2 huge, 1 offscreen", or "; no verdicts".
std::string verdictsummary(const verdicttally &t);

#endif
