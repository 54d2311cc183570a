// SPDX-License-Identifier: MIT
#include "camera.h"

#include "ribreader.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>

namespace {

constexpr double pi = 3.14159265358979323846;

// The plane that edges are cut at. A perspective sees nothing at or behind
// the eye, so a near plane there gives way to the default.
double cutplane(const camera &c)
{
    if (c.projection == projectionkind::perspective && !(c.nearplane > 0))
        return camera().nearplane;
    return c.nearplane;
}

// Keeps the part of the segment ab at or beyond the plane z = plane; false
// when none is. A point whose z is not a number is kept, so that it shows
// in the result instead of vanishing.
bool cutnear(point3 *a, point3 *b, double plane)
{
    bool ain = !(a->z < plane);
    bool bin = !(b->z < plane);
    if (ain && bin)
        return true;
    if (!ain && !bin)
        return false;
    point3 *out = ain ? b : a;
    const point3 in = ain ? *a : *b;
    double t = (plane - in.z) / (out->z - in.z);
    // z is set to the plane itself, which rounding could put a hair before.
    *out = {in.x + t * (out->x - in.x), in.y + t * (out->y - in.y), plane};
    return true;
}

// A camera with what projecting its points needs worked out once, not
// once per point: its screen window and the tangent of half its fov.
struct projector {
    const camera &c;
    screenrect window;
    double tanhalf;
};

projector projectorof(const camera &c)
{
    return {c, screenwindow(c), std::tan(c.fov * (pi / 360))};
}

bool screenpoint(const projector &v, point3 p, point2 *screen)
{
    if (v.c.projection == projectionkind::orthographic) {
        *screen = {p.x, p.y};
        return true;
    }
    // A z that is not a number goes on, to give a position that is not one.
    if (v.c.projection == projectionkind::none || p.z <= 0)
        return false;
    double scale = p.z * v.tanhalf;
    *screen = {p.x / scale, p.y / scale};
    return true;
}

point2 rasterpoint(const projector &v, point2 screen)
{
    const screenrect &w = v.window;
    return {(screen.x - w.left) / (w.right - w.left) * v.c.xres, (w.top - screen.y) / (w.top - w.bottom) * v.c.yres};
}

// The raster position of a camera-space point, when it has one.
bool torasterpoint(const projector &v, point3 p, point2 *raster)
{
    point2 screen;
    if (!screenpoint(v, p, &screen))
        return false;
    *raster = rasterpoint(v, screen);
    return true;
}

// Whether the matrix flattens space, or takes points out of the numbers:
// the rows of its 3x3 part, each made of length 1, span no volume.
bool flattens(const matrix &m)
{
    for (const auto &row : m.m)
        for (double v : row)
            if (!std::isfinite(v))
                return true;
    double r[3][3];
    for (int i = 0; i < 3; i++) {
        double length = std::hypot(m.m[i][0], std::hypot(m.m[i][1], m.m[i][2]));
        if (!(length > 0))
            return true;
        for (int j = 0; j < 3; j++)
            r[i][j] = m.m[i][j] / length;
    }
    double volume = r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1]) -
                    r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0]) +
                    r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
    return !(std::fabs(volume) > 1e-12);
}

// A request's value as messages write it.
std::string valuetext(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

bool positive(double v)
{
    return v > 0 && std::isfinite(v);
}

} // namespace

std::string camerafault(const camera &c)
{
    if (!positive(c.xres) || !positive(c.yres) || !positive(c.pixelaspect))
        return "Format " + valuetext(c.xres) + " " + valuetext(c.yres) + " " + valuetext(c.pixelaspect) +
               " has no size";
    if (c.frameaspectset && !positive(c.frameaspect))
        return "FrameAspectRatio " + valuetext(c.frameaspect) + " is not above 0";
    const double *w = c.screenwindow;
    if (c.screenwindowset && !(positive(std::fabs(w[1] - w[0])) && positive(std::fabs(w[3] - w[2]))))
        return "ScreenWindow " + valuetext(w[0]) + " " + valuetext(w[1]) + " " + valuetext(w[2]) + " " +
               valuetext(w[3]) + " has no width or height";
    if (c.projection == projectionkind::perspective && !(c.fov > 0 && c.fov < 180))
        return "Projection's fov of " + valuetext(c.fov) + " degrees is not between 0 and 180";
    if (flattens(c.worldtocamera))
        return "the transformation before WorldBegin flattens space";
    return "";
}

void setprojection(camera *c, const char *name, std::size_t length, bool hasfov, double fov)
{
    if (istext(name, length, "orthographic")) {
        c->projection = projectionkind::orthographic;
        return;
    }
    bool perspective = istext(name, length, "perspective");
    c->projection = perspective || hasfov ? projectionkind::perspective : projectionkind::none;
    c->fov = hasfov ? fov : camera().fov;
}

double frameaspect(const camera &c)
{
    return c.frameaspectset ? c.frameaspect : c.xres * c.pixelaspect / c.yres;
}

screenrect screenwindow(const camera &c)
{
    if (c.screenwindowset)
        return {c.screenwindow[0], c.screenwindow[1], c.screenwindow[2], c.screenwindow[3]};
    double a = frameaspect(c);
    if (a >= 1)
        return {-a, a, -1, 1};
    return {-1, 1, -1 / a, 1 / a};
}

bool toscreen(const camera &c, point3 p, point2 *screen)
{
    return screenpoint(projectorof(c), p, screen);
}

point2 toraster(const camera &c, point2 screen)
{
    return rasterpoint(projectorof(c), screen);
}

int rasteredges(const camera &c, const matrix &objecttoworld, const bound6 &b, segment out[12])
{
    matrix objecttocamera = multiply(objecttoworld, c.worldtocamera);
    point3 corners[8];
    for (int k = 0; k < 8; k++)
        corners[k] = transformpoint(objecttocamera, corner(b, k));
    double plane = cutplane(c);
    projector v = projectorof(c);
    int count = 0;
    for (const int *edge : boxedges) {
        point3 p = corners[edge[0]];
        point3 q = corners[edge[1]];
        if (!cutnear(&p, &q, plane))
            continue;
        if (!torasterpoint(v, p, &out[count].a) || !torasterpoint(v, q, &out[count].b))
            continue;
        count++;
    }
    return count;
}

bool boundraster(const camera &c, const matrix &objecttoworld, const bound6 &b, rasterrect *r)
{
    segment edges[12];
    int count = rasteredges(c, objecttoworld, b, edges);
    if (count == 0)
        return false;
    *r = {edges[0].a.x, edges[0].a.y, edges[0].a.x, edges[0].a.y};
    bool number = true;
    for (int i = 0; i < count; i++)
        for (point2 p : {edges[i].a, edges[i].b}) {
            // fmin and fmax pass over a NaN, so it is caught apart.
            number = number && !std::isnan(p.x) && !std::isnan(p.y);
            r->xmin = std::fmin(r->xmin, p.x);
            r->ymin = std::fmin(r->ymin, p.y);
            r->xmax = std::fmax(r->xmax, p.x);
            r->ymax = std::fmax(r->ymax, p.y);
        }
    if (!number) {
        double nan = std::numeric_limits<double>::quiet_NaN();
        *r = {nan, nan, nan, nan};
    }
    return true;
}

bool offpicture(const camera &c, const rasterrect &r)
{
    return r.xmax < 0 || r.xmin > c.xres || r.ymax < 0 || r.ymin > c.yres;
}
