// SPDX-License-Identifier: MIT
// The camera of a RIB scene and where camera-space points land in its
// picture. Camera space is left-handed: +x right, +y up, +z into the
// picture. Raster space has pixel (0 0) at the top left, y going down.
#ifndef PROCBOX_SCENE_CAMERA_H
#define PROCBOX_SCENE_CAMERA_H

#include "matrix.h"

#include <cstddef>
#include <limits>
#include <string>

enum class projectionkind {
    orthographic, // also a scene's that has no Projection request
    perspective,
    none // a projection of another name without a fov: no picture position
};

// What a scene says of its camera, each field at the default a scene gets
// without the request that sets it.
struct camera {
    double xres = 640, yres = 480, pixelaspect = 1; // Format
    bool frameaspectset = false;                    // FrameAspectRatio
    double frameaspect = 0;
    bool screenwindowset = false; // ScreenWindow left right bottom top
    double screenwindow[4] = {};
    projectionkind projection = projectionkind::orthographic;
    double fov = 90;          // degrees, spanning the screen's -1 to 1
    double nearplane = 1e-10; // Clipping
    // Kept, but nothing is cut at it: only the near plane decides what is seen.
    double farplane = std::numeric_limits<double>::infinity();
    matrix worldtocamera = identitymatrix(); // the CTM at WorldBegin
};

struct point2 {
    double x, y;
};

struct segment {
    point2 a, b;
};

struct rasterrect {
    double xmin, ymin, xmax, ymax;
};

struct screenrect {
    double left, right, bottom, top;
};

// Projection NAME with its fov when hasfov: perspective and orthographic as
// named; another name is a perspective when it has a fov, else no picture.
void setprojection(camera *c, const char *name, std::size_t length, bool hasfov, double fov);

// Why the camera shows nothing, naming the request at fault ("Format 0 0 1
// has no size"); empty when it shows a picture. A projection of another
// name without a fov is not at fault: it is only not followed.
std::string camerafault(const camera &c);

// FrameAspectRatio's value when set, else xres·pixelaspect/yres.
double frameaspect(const camera &c);
// ScreenWindow's when set, else [-a a -1 1] for a frame aspect a >= 1 and
// [-1 1 -1/a 1/a] below.
screenrect screenwindow(const camera &c);

// Where a camera-space point lands on the screen; false when the projection
// gives it no position (none, or a perspective and z <= 0).
bool toscreen(const camera &c, point3 p, point2 *screen);
// The raster position of a screen position.
point2 toraster(const camera &c, point2 screen);

// The twelve edges of the bound, through objecttoworld and the camera,
// each cut at the near plane and projected into raster space. Returns how
// many of them have a part before the near plane, written to out in the
// order of boxedges; 0 too when the projection gives no picture position.
int rasteredges(const camera &c, const matrix &objecttoworld, const bound6 &b, segment out[12]);
// The raster rectangle of the bound, the box of its projected edges; false
// when rasteredges finds none. A value that is not a number makes them all so.
bool boundraster(const camera &c, const matrix &objecttoworld, const bound6 &b, rasterrect *r);

// Whether the rectangle has no point in common with the picture
// [0 xres]x[0 yres].
bool offpicture(const camera &c, const rasterrect &r);

#endif
