// SPDX-License-Identifier: MIT
#include "camera.h"

#include "casename.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

namespace {

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// A value worked out by hand to two decimals; one that is not finite must
// come out the same.
void expectvalue(double got, double want, const char *what)
{
    if (std::isnan(want))
        EXPECT_TRUE(std::isnan(got)) << what << " is " << got;
    else if (std::isinf(want))
        EXPECT_EQ(got, want) << what;
    else
        EXPECT_NEAR(got, want, 0.01) << what;
}

// The cameras of the rows, as the scene's requests would set them.
camera framed(double xres, double yres, double pixelaspect, projectionkind kind = projectionkind::orthographic,
              double fov = 90)
{
    camera c;
    c.xres = xres;
    c.yres = yres;
    c.pixelaspect = pixelaspect;
    c.projection = kind;
    c.fov = fov;
    return c;
}

camera aspected(camera c, double frameaspect)
{
    c.frameaspectset = true;
    c.frameaspect = frameaspect;
    return c;
}

camera windowed(camera c, double left, double right, double bottom, double top)
{
    c.screenwindowset = true;
    double window[4] = {left, right, bottom, top};
    std::memcpy(c.screenwindow, window, sizeof window);
    return c;
}

camera clipped(camera c, double nearplane)
{
    c.nearplane = nearplane;
    return c;
}

camera looking(camera c, matrix worldtocamera)
{
    c.worldtocamera = worldtocamera;
    return c;
}

// The CTM after these transformations, each multiplying it on the left as
// the scene's requests do, the first written first.
matrix requests(std::initializer_list<matrix> transformations)
{
    matrix ctm = identitymatrix();
    for (const matrix &t : transformations)
        ctm = multiply(t, ctm);
    return ctm;
}

const camera perspective90 = framed(640, 480, 1, projectionkind::perspective, 90);

struct windowcase {
    const char *name;
    camera c;
    screenrect want;
};

const windowcase windows[] = {
    // a = 640/480 = 4/3.
    {"wide frame", framed(640, 480, 1), {-4 / 3.0, 4 / 3.0, -1, 1}},
    // a = 3/4: [-1 1 -4/3 4/3].
    {"tall frame", framed(480, 640, 1), {-1, 1, -4 / 3.0, 4 / 3.0}},
    {"square frame", framed(100, 100, 1), {-1, 1, -1, 1}},
    // a = 640·2/480 = 8/3.
    {"wide pixels", framed(640, 480, 2), {-8 / 3.0, 8 / 3.0, -1, 1}},
    // a = 320·0.5/480 = 1/3: [-1 1 -3 3].
    {"narrow pixels", framed(320, 480, 0.5), {-1, 1, -3, 3}},
    {"frame aspect wide", aspected(framed(640, 480, 1), 2), {-2, 2, -1, 1}},
    {"frame aspect tall", aspected(framed(640, 480, 1), 0.5), {-1, 1, -2, 2}},
    {"screen window set", windowed(aspected(framed(640, 480, 1), 2), 0, 10, -5, 5), {0, 10, -5, 5}},
};

class windowtable : public testing::TestWithParam<windowcase> {};

TEST_P(windowtable, inEffect)
{
    screenrect got = screenwindow(GetParam().c);
    const screenrect &want = GetParam().want;
    expectvalue(got.left, want.left, "left");
    expectvalue(got.right, want.right, "right");
    expectvalue(got.bottom, want.bottom, "bottom");
    expectvalue(got.top, want.top, "top");
}

INSTANTIATE_TEST_SUITE_P(rows, windowtable, testing::ValuesIn(windows), casename());

struct projectioncase {
    const char *name;
    const char *projection;
    bool hasfov;
    double fov;
    projectionkind kind;
    double wantfov;
};

const projectioncase projections[] = {
    {"perspective without fov", "perspective", false, 0, projectionkind::perspective, 90},
    {"perspective with fov", "perspective", true, 40, projectionkind::perspective, 40},
    {"orthographic", "orthographic", true, 40, projectionkind::orthographic, 90},
    {"other name with fov", "wideangle", true, 30, projectionkind::perspective, 30},
    {"other name without fov", "wideangle", false, 0, projectionkind::none, 90},
    {"name is whole word", "perspectives", false, 0, projectionkind::none, 90},
};

class projectiontable : public testing::TestWithParam<projectioncase> {};

TEST_P(projectiontable, takesTheName)
{
    const projectioncase &row = GetParam();
    camera c;
    setprojection(&c, row.projection, std::strlen(row.projection), row.hasfov, row.fov);
    EXPECT_EQ(c.projection, row.kind);
    EXPECT_EQ(c.fov, row.wantfov);
}

INSTANTIATE_TEST_SUITE_P(rows, projectiontable, testing::ValuesIn(projections), casename());

TEST(camera, defaultsAreASceneWithoutRequests)
{
    camera c;
    EXPECT_EQ(c.xres, 640);
    EXPECT_EQ(c.yres, 480);
    EXPECT_EQ(c.pixelaspect, 1);
    EXPECT_EQ(c.projection, projectionkind::orthographic);
    EXPECT_EQ(c.nearplane, 1e-10);
    EXPECT_EQ(c.farplane, inf);
}

struct pointcase {
    const char *name;
    camera c;
    point3 p;
    bool lands;
    point2 want;
};

const pointcase points[] = {
    // xr = (xs + 4/3) / (8/3) · 640 = (xs + 4/3) · 240; yr = (1 - ys) · 240.
    {"orthographic centre", framed(640, 480, 1), {0, 0, 5}, true, {320, 240}},
    {"orthographic corner", framed(640, 480, 1), {4 / 3.0, 1, 5}, true, {640, 0}},
    // (1/3 · 240, 1.5 · 240).
    {"orthographic off centre", framed(640, 480, 1), {-1, -0.5, 1}, true, {80, 360}},
    // Screen (1/2 1/2): (11/6 · 240, 1/2 · 240).
    {"perspective fov 90", perspective90, {1, 1, 2}, true, {440, 120}},
    // tan 30° = 0.57735: xs = 1/(2 · 0.57735) = 0.86603, xr = 2.19936 · 240.
    {"perspective fov 60", framed(640, 480, 1, projectionkind::perspective, 60), {1, 0, 2}, true, {527.85, 240}},
    {"behind the eye", perspective90, {0, 0, -1}, false, {0, 0}},
    {"at the eye", perspective90, {0, 0, 0}, false, {0, 0}},
    {"no projection", framed(640, 480, 1, projectionkind::none), {0, 0, 5}, false, {0, 0}},
    // xr = 2.5/10 · 100; yr = (10 - 7.5)/10 · 100.
    {"screen window", windowed(framed(100, 100, 1), 0, 10, 0, 10), {2.5, 7.5, 1}, true, {25, 25}},
    // Window [-8/3 8/3 -1 1]: xr = (4/3 + 8/3)/(16/3) · 640.
    {"wide pixels", framed(640, 480, 2), {4 / 3.0, 0, 1}, true, {480, 240}},
    // Window [-2 2 -1 1]: xr = 3/4 · 640, yr = 1/4 · 480.
    {"frame aspect", aspected(framed(640, 480, 1), 2), {1, 0.5, 1}, true, {480, 120}},
};

class pointtable : public testing::TestWithParam<pointcase> {};

TEST_P(pointtable, landsInRaster)
{
    const pointcase &row = GetParam();
    point2 screen;
    ASSERT_EQ(toscreen(row.c, row.p, &screen), row.lands);
    if (!row.lands)
        return;
    point2 got = toraster(row.c, screen);
    expectvalue(got.x, row.want.x, "x");
    expectvalue(got.y, row.want.y, "y");
}

INSTANTIATE_TEST_SUITE_P(rows, pointtable, testing::ValuesIn(points), casename());

// The worked example's camera: Translate 0 0 10, then Rotate 90 0 1 0.
// A world point (x y z) goes to (z, y, 10 - x) in camera space.
const camera example = looking(perspective90, requests({translatematrix(0, 0, 10), rotatematrix(90, 0, 1, 0)}));

struct rastercase {
    const char *name;
    camera c;
    matrix objecttoworld;
    bound6 bound;
    int edges; // that show
    rasterrect want;
};

const rastercase rasters[] = {
    // World box [0 2 -1 1 -1 1]: x, y in [-1 1], z in [8 10]; the face
    // at 8 lands at ±1/8: xr = (±1/8 + 4/3) · 240, yr = (1 ∓ 1/8) · 240.
    {"worked example first",
     example,
     requests({translatematrix(1, 0, 0)}),
     {{-1, 1, -1, 1, -1, 1}},
     12,
     {290, 210, 350, 270}},
    // The corner at world (h h -1), h = 0.70711, at depth 10 - h: xs =
    // -1/9.29289 = -0.10761, xr = 1.22572 · 240. The corner at world
    // (0 2h 0), depth 10: ys = 0.14142, yr = 0.85858 · 240. The corners at
    // world x = 0, z = 0 give xs = 0 and ys = 0: xr = 320, yr = 240.
    {"worked example second",
     example,
     requests({scalematrix(1, 1, -1), rotatematrix(45, 0, 0, 1)}),
     {{0, 1, 0, 1, 0, 1}},
     12,
     {294.17, 206.06, 320, 240}},
    // xr = (±1 + 4/3) · 240, yr = (1 ∓ 1) · 240.
    {"orthographic", framed(640, 480, 1), identitymatrix(), {{-1, 1, -1, 1, 1, 2}}, 12, {80, 0, 560, 480}},
    // The z edges are cut at z = 1, which puts their ends at screen ±1;
    // the face at z = 3 lands inside, at ±1/3; the one at -1 is gone.
    {"cut straight", clipped(perspective90, 1), identitymatrix(), {{-1, 1, -1, 1, -1, 3}}, 8, {80, 0, 560, 480}},
    // A flat square turned 45° about y: (x, z) goes to (h(x + z), h(z - x)),
    // a diamond of corners (0 ±1.41421) and (±1.41421 0). Only the corner
    // (0 1.41421) is beyond the near plane at 0.5; its two edges, each
    // twice, are cut at x = ±(1.41421 - 0.5): xs = ±1.82843, xr =
    // (±1.82843 + 1.33333) · 240; and the zero-length y edge at the corner.
    {"cut slanting",
     looking(clipped(perspective90, 0.5), rotatematrix(45, 0, 1, 0)),
     identitymatrix(),
     {{-1, 1, 0, 0, -1, 1}},
     5,
     {-118.82, 240, 758.82, 240}},
    {"behind the camera", perspective90, identitymatrix(), {{-1, 1, -1, 1, -3, -2}}, 0, {}},
    {"behind orthographic", framed(640, 480, 1), identitymatrix(), {{-1, 1, -1, 1, -3, -2}}, 0, {}},
    {"no projection", framed(640, 480, 1, projectionkind::none), identitymatrix(), {{-1, 1, -1, 1, 1, 2}}, 0, {}},
    {"not a number", perspective90, identitymatrix(), {{-1, 1, nan, 1, 1, 2}}, 12, {nan, nan, nan, nan}},
    // Through any matrix, inf times a zero element is not a number.
    {"infinite", perspective90, identitymatrix(), {{-inf, inf, -1, 1, 1, 2}}, 12, {nan, nan, nan, nan}},
};

class rastertable : public testing::TestWithParam<rastercase> {};

TEST_P(rastertable, boxesTheEdges)
{
    const rastercase &row = GetParam();
    segment edges[12];
    EXPECT_EQ(rasteredges(row.c, row.objecttoworld, row.bound, edges), row.edges);
    rasterrect got;
    ASSERT_EQ(boundraster(row.c, row.objecttoworld, row.bound, &got), row.edges > 0);
    if (row.edges == 0)
        return;
    expectvalue(got.xmin, row.want.xmin, "xmin");
    expectvalue(got.ymin, row.want.ymin, "ymin");
    expectvalue(got.xmax, row.want.xmax, "xmax");
    expectvalue(got.ymax, row.want.ymax, "ymax");
}

INSTANTIATE_TEST_SUITE_P(rows, rastertable, testing::ValuesIn(rasters), casename());

TEST(camera, workedExampleWorldBoxes)
{
    const double h = std::sqrt(0.5);
    bound6 first = worldbox(requests({translatematrix(1, 0, 0)}), {{-1, 1, -1, 1, -1, 1}});
    bound6 second = worldbox(requests({scalematrix(1, 1, -1), rotatematrix(45, 0, 0, 1)}), {{0, 1, 0, 1, 0, 1}});
    const double wantfirst[6] = {0, 2, -1, 1, -1, 1};
    const double wantsecond[6] = {-h, h, 0, 2 * h, -1, 0};
    for (int i = 0; i < 6; i++) {
        EXPECT_NEAR(first.v[i], wantfirst[i], 1e-12) << "first, value " << i;
        EXPECT_NEAR(second.v[i], wantsecond[i], 1e-12) << "second, value " << i;
    }
}

TEST(camera, nearPlaneAtTheEyeCutsAtTheDefault)
{
    // Clipping 0: the cut ends of the z edges at 1e-10 land at about
    // ±1e10 on the screen, not at infinity.
    rasterrect got;
    ASSERT_TRUE(boundraster(clipped(perspective90, 0), identitymatrix(), {{-1, 1, -1, 1, -1, 1}}, &got));
    EXPECT_TRUE(std::isfinite(got.xmin) && std::isfinite(got.xmax));
    EXPECT_LT(got.xmin, -1e12);
    EXPECT_GT(got.xmax, 1e12);
}

struct offcase {
    const char *name;
    rasterrect r;
    bool off;
};

const offcase offs[] = {
    {"inside", {10, 10, 20, 20}, false},           {"over the right edge", {630, 0, 700, 10}, false},
    {"all around", {-10, -10, 700, 500}, false},   {"left of it", {-10, 0, -1, 100}, true},
    {"right of it", {641, 0, 700, 10}, true},      {"above it", {100, -50, 200, -0.5}, true},
    {"below it", {0, 481, 10, 500}, true},         {"touching a corner", {-10, -10, 0, 0}, false},
    {"not a number", {nan, nan, nan, nan}, false},
};

class offtable : public testing::TestWithParam<offcase> {};

TEST_P(offtable, missesThePicture)
{
    EXPECT_EQ(offpicture(framed(640, 480, 1), GetParam().r), GetParam().off);
}

INSTANTIATE_TEST_SUITE_P(rows, offtable, testing::ValuesIn(offs), casename());

} // namespace
