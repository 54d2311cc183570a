// SPDX-License-Identifier: MIT
// The scene state: a small interpreter of the requests that say where a
// procedural lands, in the manner of a graphics API's state machine. A
// stack of blocks saves the transformation, the camera is built before the
// world begins, objects and inline archives are recorded and replayed, and
// files named by ReadArchive are read in place. Each procedural met is
// placed, and its placement goes to the report and the preview. Requests
// it does not follow are never handed to it.
#ifndef PROCBOX_SCENE_SCENESTATE_H
#define PROCBOX_SCENE_SCENESTATE_H

#include "arguments.h"
#include "camera.h"
#include "conditions.h"
#include "geometry.h"
#include "matrix.h"
#include "placement.h"
#include "requests.h"
#include "sceneoptions.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct report;
struct pictures;
struct archives;
struct checker;

// The requests that the state follows beside Procedural and Procedural2,
// in the assembler's order after them; nullptr ends the list.
extern const char *const followednames[];
// The first letters of all of them, Procedural's among them.
const char *followedinitials();

// The requests followed in measuring an archive: these, then Attribute,
// Basis and Bound, then every primitive's; and their first letters.
const char *const *measurednames();
const char *measuredinitials();

// Limits that keep the state's memory fixed: past them, what is touched is
// not followed, with a warning.
constexpr int blockroom = 10000; // blocks open at once
constexpr int matrixroom = 4096; // transformations saved by open blocks
constexpr int fileroom = 8;      // files read in place within each other
constexpr int recordroom = 1024; // objects and inline archives
constexpr std::size_t recordbytes = 512 << 10;
constexpr int replayroom = 64;         // replays within replays
constexpr long replaybudget = 1000000; // requests replayed in the run

enum blockkind : unsigned char { attributeblock, transformblock, frameblock, worldblock, objectblock, archiveblock };

// What widens the geometry measured in an archive, saved by attribute
// blocks.
struct widening {
    double displacement;       // Attribute "displacementbound" "sphere"
    bool displacementestimate; // in another space than the object's
    bool basisestimate;        // a Basis whose hull may not hold its points
};

struct block {
    blockkind kind;
    int ctmfirst, ctmcount; // the transformation it saved
    bool ctmowned;
    const char *notfollowed;
    int matrixused; // the matrices in use when it began
    widening widen;
    extent6 *into;
};

// What measuring an archive found beside its geometry's extent.
struct measurednotes {
    primitivenotes primitives;
    bool notfollowed; // a transformation of it that is not followed
    bool instances;   // instances measured by the box of their object
    bool claimed;     // it declares a Bound of its own
    bound6 claim;
};

// An object or an inline archive: its requests, recorded.
struct record {
    bool named;       // an archive's name, or an object's handle
    double handle;    // an object's number
    std::uint32_t at; // its name's text, then its requests, in the record bytes
    std::uint32_t namelength;
    std::uint32_t length;
    bool complete;  // it fitted in the record bytes
    extent6 extent; // measuring an archive: the geometry it draws, in its own space
};

// What the assembler settled of a procedural that the state meets: why it
// has no box, and its bound's six values when it has them.
struct settlement {
    passreason reason = passreasons;
    bool hasbound = false;
    bound6 bound{};
};

struct stateoptions {
    report *rep = nullptr;
    pictures *pics = nullptr;
    archives *measure = nullptr;        // measures the archives that procedurals name
    checker *check = nullptr;           // says what is wrong with each procedural
    bool measuring = false;             // the state measures an archive's geometry
    const char *searchfolder = nullptr; // where files are looked for, before the current folder
    bool quiet = false;                 // no warnings
};

struct scenestate {
    stateoptions options;
    // Where the requests come from: the file's name as reported, and the
    // request being read.
    const char *file = "";
    int name = -1;
    std::uint64_t line = 0, offset = 0;
    requestargs args;

    // The transformation: ctmcount samples from matrices[ctmfirst].
    matrix matrices[matrixroom];
    int matrixused = 0;
    int ctmfirst = 0, ctmcount = 1;
    bool ctmowned = true;
    const char *notfollowed = nullptr; // the request that took it out of reach

    block blocks[blockroom];
    int depth = 0;
    int skipped = 0; // blocks past blockroom, counted so that their ends match

    bool inmotion = false;
    int motiontimes = 0;                 // as MotionBegin gives them
    int motioncount = 0, motionstep = 0; // samples followed; transformations met

    camera setup;     // the camera being set
    camera frameview; // saved at FrameBegin: a frame's options end with it
    bool inworld = false;
    camera view; // the world's camera, saved at WorldBegin
    bool viewfollowed = false;
    std::string viewfault; // why it gives no raster
    bool inframe = false;
    double frame = 0;

    // Objects and inline archives; recording holds the one being recorded.
    record records[recordroom];
    int recordcount = 0;
    char recordtext[recordbytes];
    std::size_t recordused = 0;
    int recording = -1;
    int recordingdepth = 0; // blocks opened within the recording
    int replays = 0;
    int replaying[replayroom];
    replaysite sites[replayroom]; // where each was replayed from
    long replayed = 0;            // in the run, over all its scenes: a run takes a state of its own
    bool replaywarned = false;
    long warnings = 0;

    // The search path and the variables the scene sets, and which of its
    // requests IfBegin keeps.
    sceneoptions scene;
    conditions ifs;
    // Entries of search paths said to lead nowhere in the whole run, each
    // as written and why, ended by zero bytes.
    char notessaid[2048] = {};
    std::size_t notessaidused = 0;
    // A file's name with its variables substituted, and why an archive
    // has none.
    char resolved[4096];
    char nowhere[320];
    // The scene's own file and the files being read in place, outermost
    // first, as fileidentity names them.
    std::string reading[fileroom + 1];
    int files = 0;

    long counts[verdicts] = {};
    long placed = 0;

    // Measuring an archive: the extent of its geometry, where primitives
    // go (the archive's extent, or an object's while it is defined), and
    // the primitive being measured.
    extent6 extent;
    measurednotes measured;
    extent6 *into = nullptr;
    widening widen{};
    bool inprimitive = false;
    primitivemeasure primitive;
    std::string unread; // the first fault that stopped the reading of its files
};

// Starts following a scene whose text comes from the file of that name.
void startstate(scenestate *s, const stateoptions &options, const char *file);

// A request that the state follows begins: name is its index in the
// assembler's list, t its name token.
void followname(scenestate *s, int name, const ribtoken &t);

// A token of that request's parameters.
void followtoken(scenestate *s, const ribtoken &t);

// The request ends; settled is a procedural's settlement, or nullptr.
void followend(scenestate *s, const settledrequest *settled);

// Hands the state what a step of the assembler says of a token: the end
// of a request it follows, the name of the next, or a parameter.
void followstep(scenestate *s, const assembler &requests, const ribtoken &t, const requeststep &step);

// The text has ended: blocks left open close.
void endstate(scenestate *s);

// Reads a whole file through the state, the outermost of its text; false,
// with why, when it cannot be opened or found, or, measuring an archive,
// when it or a file it reads in place cannot be read to its end.
bool readfilethrough(scenestate *s, const char *path, std::string *why);

#endif
