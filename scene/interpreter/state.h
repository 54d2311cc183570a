// SPDX-License-Identifier: MIT
// The scene state: the core that the interpreters of a scene share, in the
// manner of a graphics API's state machine. It keeps the transformation
// and its motion samples, the stack of blocks that save it, the camera
// built before the world begins, the options that say where files are,
// the branches that IfBegin keeps, and the records of objects and inline
// archives; one function for each request it follows. What a request
// means beyond that (a procedural placed, an object replayed, an archive
// measured) is its interpreters': the follower of the scene and the
// measure of an archive.
#ifndef PROCBOX_SCENE_STATE_H
#define PROCBOX_SCENE_STATE_H

#include "arguments.h"
#include "assembler.h"
#include "camera.h"
#include "conditions.h"
#include "matrix.h"
#include "sceneoptions.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The requests that the state follows, in the assembler's order:
// Procedural and Procedural2 first, as the assembler has them, then
// followednames. An interpreter that looks for more numbers its own after
// these.
enum class followed : int {
    procedural,
    procedural2,
    identity,
    transform,
    concattransform,
    translate,
    rotate,
    scale,
    skew,
    perspective,
    deformation,
    coordsystransform,
    attributebegin,
    attributeend,
    transformbegin,
    transformend,
    framebegin,
    frameend,
    worldbegin,
    worldend,
    motionbegin,
    motionend,
    objectbegin,
    objectend,
    objectinstance,
    archivebegin,
    archiveend,
    readarchive,
    format,
    frameaspectratio,
    screenwindow,
    clipping,
    projection,
    option,
    ifbegin,
    elseif,
    otherwise,
    ifend,
};
constexpr int followedcount = static_cast<int>(followed::ifend) + 1;

// The names of the followed requests after Procedural and Procedural2,
// for the assembler; nullptr ends the list.
extern const char *const *const followednames;

// The name of followed request name.
const char *requestname(int name);

// The first letters of names and of Procedural, each once, into initials
// (64 bytes, empty until the first call).
const char *initialsof(const char *const *names, char *initials);

// A request as an interpreter runs it: its name, where it stands, and its
// parameters.
struct request {
    int name = -1; // its index in the assembler's list; -1: none
    const char *file = "";
    std::uint64_t line = 0, offset = 0;
    requestargs args;
};

// Whether request r is the followed one f.
inline bool is(const request &r, followed f)
{
    return r.name == static_cast<int>(f);
}

// What the assembler settled of a procedural that the state meets: why it
// has no box, and its bound's six values when it has them.
struct settlement {
    passreason reason = passreason::none;
    bool hasbound = false;
    bound6 bound{};
};

// The settlement of a request that ends: a procedural's, when settled is
// the assembler's record of it, else none.
settlement settlementof(const settledrequest *settled);

// A request of that name begins at its name token t.
void beginrequest(request *r, int name, const ribtoken &t);

// Limits that keep the state's memory fixed: past them, what is touched is
// not followed, with a warning.
constexpr int blockroom = 10000; // blocks open at once
constexpr int matrixroom = 4096; // transformations saved by open blocks
constexpr int recordroom = 1024; // objects and inline archives
constexpr int samplesroom = 8;   // motion samples of a transformation
constexpr std::size_t recordbytes = 512 << 10;

enum class blockkind : unsigned char { attribute, transform, frame, world, object, archive };

struct block {
    blockkind kind;
    int ctmfirst, ctmcount; // the transformation it saved
    bool ctmowned;
    const char *notfollowed;
    int matrixused; // the matrices in use when it began
};

// An object or an inline archive: its requests, recorded.
struct record {
    bool named;       // an archive's name, or an object's handle
    double handle;    // an object's number
    std::uint32_t at; // its name's text, then its requests, in the record bytes
    std::uint32_t namelength;
    std::uint32_t length;
    bool complete; // it fitted in the record bytes
};

struct scenestate {
    bool quiet = false; // no warnings
    long warnings = 0;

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

    record records[recordroom];
    int recordcount = 0;
    char recordtext[recordbytes];
    std::size_t recordused = 0;

    // The search path and the variables the scene sets, and which of its
    // requests IfBegin keeps.
    sceneoptions options;
    conditions ifs;
    // Entries of search paths said to lead nowhere, each as written and
    // why, ended by zero bytes.
    char notessaid[2048] = {};
    std::size_t notessaidused = 0;
};

// Starts following a scene from its beginning.
void startstate(scenestate *s, bool quiet);

// Warns, with the file and line given or the request's: past 100 warnings
// only those said always.
void warnat(scenestate *s, const char *file, std::uint64_t line, const std::string &text, bool always = false);
void warn(scenestate *s, const request &r, const std::string &text, bool always = false);

// The transformation's samples.
matrix *ctm(scenestate *s);

// CTM ← T; within a motion block, for the next sample only.
void settransform(scenestate *s, const request &r, const matrix &t);

// Takes the transformation out of reach through why, unless it is already.
void unfollowed(scenestate *s, const char *why);

// Opens a block of this kind, saving the transformation.
void push(scenestate *s, const request &r, blockkind kind);

// Ends a block of this kind: false, with a warning, when none is open.
bool pop(scenestate *s, const request &r, blockkind kind, const char *begin);

// IfBegin, ElseIf, Else and IfEnd: true when the request is one of them.
bool conditionrequest(scenestate *s, const request &r);

// FrameBegin, and FrameEnd: false when no frame was open.
void beginframe(scenestate *s, const request &r);
bool endframe(scenestate *s, const request &r);

// Follows any other request that the state follows: transformations,
// blocks, motion, the camera and options. False when it is none of them.
bool staterequest(scenestate *s, const request &r);

// The text of the request's item k, or of the first in the array that
// item k opens, when it is a string; *cut says whether it is longer than
// is kept.
bool firststring(const requestargs &a, int k, const char **text, std::size_t *length, bool *cut = nullptr);

// A number given as itself or as an array of one.
bool onenumber(const requestargs &a, int k, double *value);

// A request's n numbers, given as one array or one by one.
bool numbers(const requestargs &a, double *out, int n);

// The record of the object or inline archive named, or with that handle:
// its index, or -1.
int findrecord(const scenestate &s, bool named, double handle, const char *text, std::size_t length);

// The record that ObjectInstance names: its index, or -1, with a warning,
// when no object of that name or handle is defined.
int instancedrecord(scenestate *s, const request &r);

// A new record for the object or inline archive that the request begins,
// its name kept: its index, or -1 when it has no name or handle, or no
// room is left.
int newrecord(scenestate *s, const request &r);

// Records the request in record k, with its settlement: false when the
// record is past its room, and no longer complete.
bool addrecorded(scenestate *s, int k, const request &r, const settlement &settled);

// The next request of record k from *at on (start at 0), into r and
// settled: false past its last.
bool nextrecorded(const scenestate &s, int k, std::size_t *at, request *r, settlement *settled);

// The name that ReadArchive gives, its variables substituted, into out
// (room bytes), its length in *length: false, with a warning, when it
// gives none or it cannot be substituted.
bool archivenamed(scenestate *s, const request &r, char *out, std::size_t room, std::size_t *length);

// The name of a file that the scene gives, its variables substituted,
// into out (room bytes), its length in *length: false, with why, when it
// cannot be.
bool resolvedfile(const scenestate &s, const char *name, std::size_t length, char *out, std::size_t room,
                  std::size_t *resolvedlength, std::string *why);

// How an entry of the search path that led nowhere is said.
struct nowheresayer {
    void (*say)(void *context, const char *file, std::uint64_t line, const std::string &words);
    void *context;
};

// Says, once for each, the entries of the search path that
// led nowhere, when the file name (length bytes), named in namingfile, is
// then not found where searchfolder and the path say.
void saynowhere(scenestate *s, const char *name, std::size_t length, const char *searchfolder, const char *namingfile,
                const nowheresayer &nowhere);

// ReadArchive of a file to read in place, with depth files read in place
// already: the path to read it at, into path (room bytes); false, with a
// warning and the search path's notes said, when it is too deep or cannot
// be found.
bool fileinplace(scenestate *s, const request &r, const char *name, std::size_t length, int depth,
                 const char *searchfolder, const nowheresayer &nowhere, char *path, std::size_t room);

#endif
