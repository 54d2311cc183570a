// SPDX-License-Identifier: MIT
// The pictures of --preview: one for the scene, or one for each frame with
// the frame's number before the extension (view.0001.svg), each drawn as
// its procedurals come.
#ifndef PROCBOX_SCENE_PICTURES_H
#define PROCBOX_SCENE_PICTURES_H

#include "placement.h"
#include "preview.h"

#include <string>

struct pictures {
    std::string given;   // as the user gave it
    std::string path;    // for the scene being read
    std::string current; // the picture's, with a frame's number
    preview picture;
    std::string title; // a procedural's hover text, its room kept for the next
    long counts[verdicts] = {};
    bool failed = false;
    std::string why;
};

void startpictures(pictures *p, const char *path);

// The next scene of several begins: a picture without frames bears its
// name (view.shot.svg for shot.rib).
void picturefile(pictures *p, const char *scene);

// A frame begins: its picture bears its number.
void pictureframe(pictures *p, double frame);

// A frame ends, and its picture with it.
void pictureframeend(pictures *p);

// A world begins, seen through this camera: its picture begins unless
// one has.
void pictureworld(pictures *p, const camera &view);

// Draws a placed procedural; a picture without a camera begins if none
// has.
void drawplacement(pictures *p, const placement &where, const judgement &j);

// Ends the last picture; false, with why, when one could not be written.
bool endpictures(pictures *p);

#endif
