// SPDX-License-Identifier: MIT
// One picture of --preview, as SVG: every procedural's box as the camera
// sees it, or, for a scene without a camera, in a fixed three-quarter view.
// The picture is written as the boxes come and holds none of them: its
// memory is the same whatever their count.
#ifndef PROCBOX_SCENE_SVGPICTURE_H
#define PROCBOX_SCENE_SVGPICTURE_H

#include "camera.h"
#include "textout.h"

#include <cstddef>
#include <cstdio>
#include <string>

enum class boxstyle {
    sound,   // a bound without a verdict
    verdict, // a bound with one
    clipped  // geometry reaches out of the bound
};

struct verdictcount {
    const char *name;
    long count;
};

// The three-quarter view: world space turned 45 degrees about y, then
// tilted 30 degrees to look down on it, seen orthographically, y going
// down the page as in raster space. The twelve edges of the bound through
// objecttoworld in that view.
void threequarteredges(const matrix &objecttoworld, const bound6 &b, segment out[12]);

// Procedurals off the picture listed by name in the legend; the rest are
// counted.
constexpr long offscreenlisted = 200;

// A picture being written. The edges given to it are in picture
// coordinates: raster space with a camera, the three-quarter view's plane
// without. They go to SVG units as x·xscale + xshift, y·yscale + yshift.
// After a failed opensvg the other calls do nothing.
struct svgpicture {
    std::FILE *file = nullptr;
    bool ownsfile = false; // a file of its own, which it closes; else the caller's
    textout out;
    bool framed = false; // a camera's frame
    double xscale = 1, yscale = 1, xshift = 0, yshift = 0;
    double area[4] = {}; // x y width height of the picture in SVG units, margin included
    long patchat = 0;    // where what depends on the extent goes, once known
    bool drawn = false;  // extent holds what was drawn (without a camera)
    double extent[4] = {};
    long boxes = 0, offscreen = 0;

    svgpicture() = default;
    svgpicture(const svgpicture &) = delete;
    svgpicture &operator=(const svgpicture &) = delete;
    ~svgpicture();
};

// Starts the picture in a new file at path: with a camera, its frame
// [0 xres]x[0 yres] 1,200 pixels wide (less when it is more than four
// times as high), a quarter of it as margin on every side, its outline
// drawn; with none, the three-quarter view, fitted at the end to what was
// drawn in the same way (a huge bound's box widens it as far as it reaches,
// up to the clipping). False, with the reason, when the file cannot be made.
bool opensvg(svgpicture *p, const char *path, const camera *c, std::string *reason);

// Starts the picture in f, which the caller keeps open and closes: a file
// that cannot be gone back in (a device or a pipe), where one picture
// follows another and the root element's size is what is known at the
// start.
void startsvg(svgpicture *p, std::FILE *f, const camera *c);

// Draws a box: its edges, and those of its measured geometry when there are
// any (dashed), under a title that a browser shows on hover. Edges are clipped
// to ±1e6 SVG units, so that a browser never meets a number out of its range;
// those that are not numbers are left out.
void svgbox(svgpicture *p, boxstyle style, const char *title, std::size_t titlelength, const segment *edges, int count,
            const segment *measured = nullptr, int measuredcount = 0);

// Lists a procedural that misses the picture in the legend, up to
// offscreenlisted of them.
void svgoffscreen(svgpicture *p, const char *title, std::size_t titlelength);

// Writes the legend with the counts given and ends the picture; false, with
// the reason, when a write failed. In a file of its own, a regular file,
// the root element's size is written in its place at the start, now that
// it is known, and the file is closed.
bool closesvg(svgpicture *p, const verdictcount *counts, int count, std::string *reason);

#endif
