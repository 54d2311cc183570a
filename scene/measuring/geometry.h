// SPDX-License-Identifier: MIT
// The extent of the primitives of an archive, one request at a time: its
// positions, or a quadric's box, through every motion sample of the
// current transformation, widened by the thickness of curves and points
// and by the displacement bound. It takes the request's tokens as the
// reader hands them out, in fixed state, allocating nothing; a value that
// is not a number is noted and left out, never made into a position.
#ifndef PROCBOX_SCENE_GEOMETRY_H
#define PROCBOX_SCENE_GEOMETRY_H

#include "matrix.h"
#include "measured.h"
#include "ribreader.h"

#include <cstddef>
#include <cstdint>

// The requests that make geometry, and how their extent is found.
enum class primitivekind : unsigned char {
    // "P" or "Pw" positions.
    polygon,
    generalpolygon,
    pointspolygons,
    pointsgeneralpolygons,
    subdivisionmesh,
    hierarchicalsubdivisionmesh,
    patch, // also "Pz"
    patchmesh,
    nupatch,
    curves, // widened by their width
    points,
    // A box from the request's own numbers.
    sphere,
    cylinder,
    cone,
    disk,
    paraboloid,
    hyperboloid,
    torus,
    // Not measured.
    blobby,
    volume,
    geometry,
    notprimitive
};

// The kind of the request of this name; notprimitive for any other name.
primitivekind primitiveof(const char *name, std::size_t length);
// The request's name as RIB writes it; "" for notprimitive.
const char *primitivename(primitivekind kind);

// What a primitive is measured under, from the scene state.
struct primitivecontext {
    const matrix *samples = nullptr;   // the CTM, object to archive space, one per motion sample;
    int count = 0;                     // none: the identity. They last until endprimitive.
    double displacement = 0;           // Attribute "displacementbound" "sphere" [r]; 0 when none
    bool displacementestimate = false; // its coordinate system is neither absent nor "object"
    bool basisestimate = false;        // Basis is catmull-rom, hermite or power in u or v
};

// Motion samples that each keep a box of their own; samples past these
// share the last one, whose widening then takes the widest of them.
constexpr int primitivesamples = 32;

// Where the next values of the request go.
enum class valuerole : unsigned char { skip, positional, position, pz, width, constantwidth };

// One primitive being measured: fixed state, set up by beginprimitive.
struct primitivemeasure {
    primitivekind kind;
    primitivecontext context;
    bool ignored;  // nothing of the request is measured
    bool identity; // one sample, the identity: positions go straight in
    int samples;   // the boxes in use
    bool projective[primitivesamples];
    double boxes[primitivesamples][6];
    bool placed; // a point is in the boxes
    // Where the request stands: its positional arguments, then its
    // parameters, each a name and a value.
    int stringsleft; // positional strings still to come
    bool cubic;      // its type is not bilinear or linear
    bool inparameters;
    bool inarray;
    bool expectvalue; // a parameter's name has come, its value not yet
    valuerole role;
    int stride; // numbers per position: 1 for "Pz", 3 for "P", 4 for "Pw"
    int have;   // numbers of the position under way
    double point[4];
    double numbers[8]; // a quadric's positional numbers
    int numbercount;
    double widest, constantwidth;
    bool haswidth, hasconstantwidth;
    double pzmin, pzmax;
    // The last word of a string, gathered piece by piece.
    char word[16];
    std::size_t wordlength;
    bool wordlong, wordended, wordunread;
    primitivenotes notes;
};

// Starts measuring a request of this kind under context.
void beginprimitive(primitivemeasure *m, primitivekind kind, const primitivecontext &context);
// Takes the request's next token: every token after its name, in order;
// white space and comments may be left out. Any sequence is taken.
void primitivetoken(primitivemeasure *m, const ribtoken &t);
// Ends the request: its extent joins *extent and its notes join *notes.
void endprimitive(primitivemeasure *m, extent6 *extent, primitivenotes *notes);

// Joins a box to the extent: a procedural's declared bound, say; false,
// and the extent as it was, when a value of the box is not a number.
bool joinbox(extent6 *extent, const bound6 &box);

#endif
