// SPDX-License-Identifier: MIT
// The pictures of --preview: one for the scene, or one for each frame with
// the frame's number before the extension (view.0001.svg), each begun by
// the first procedural drawn in it: a frame without one gets none. No
// picture is written twice in a run: a name that a picture of the run has
// had gets _2, _3 ... before its extension. A preview that names a device
// or a pipe gets every picture, one after another, and no file beside it.
#ifndef PROCBOX_SCENE_PREVIEW_H
#define PROCBOX_SCENE_PREVIEW_H

#include "follow.h"
#include "placement.h"
#include "svgpicture.h"

#include <cstdio>
#include <string>

// Pictures written in one run, at most: their names are kept, to write
// none twice.
constexpr long picturesroom = 16384;

struct preview {
    std::string given;           // as the user gave it
    std::string path;            // for the scene being read
    std::string current;         // the picture's, with a frame's number
    bool todevice = false;       // given names a device or a pipe
    std::FILE *device = nullptr; // it, open
    svgpicture picture;
    bool passed = false;             // the picture being drawn is past picturesroom
    std::string title;               // a procedural's hover text, its room kept for the next
    verdicttally verdicts;           // of the picture being drawn
    long written = 0, unwritten = 0; // pictures, and those past picturesroom
    bool failed = false;
    std::string why;

    preview() = default;
    preview(const preview &) = delete;
    preview &operator=(const preview &) = delete;
    ~preview();
};

// Starts the pictures of a run at path; false, with why, when it names a
// folder.
bool startpreview(preview *p, const char *path);

// The next scene of several begins: its pictures bear its name, the file's
// without its folder and a .rib or .gz extension (view.shot.0001.svg for
// shot.0001.rib).
void previewfile(preview *p, const char *scene);

// A frame begins: its picture bears its number.
void previewframe(preview *p, double frame);

// A frame ends, and its picture with it.
void previewframeend(preview *p);

// Draws a placed procedural; the picture begins if none has, with its
// camera (in the three-quarter view without one).
void drawplacement(preview *p, const placement &where, const judgement &j);

// Ends the last picture; false, with why, when one could not be written.
bool endpreview(preview *p);

// What the follower hands the pictures: each placement, and each frame.
placementconsumer previewconsumer(preview *p);

// What the run's summary says of them: "; 3 pictures written".
std::string previewsummary(const preview &p);

#endif
