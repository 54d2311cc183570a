// SPDX-License-Identifier: MIT
#include "matrix.h"

#include "casename.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double exact = 1e-12;

void expectpoint(point3 got, point3 want, double tolerance = exact)
{
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

struct rotatecase {
    const char *name;
    double degrees, ax, ay, az;
    point3 from, to;
};

const rotatecase rotations[] = {
    // Row 0 with (x y z) = (0 0 1), c = 0, s = 1: [0 1 0].
    {"quarter turn about z", 90, 0, 0, 1, {1, 0, 0}, {0, 1, 0}},
    // Row 0 with the y axis: [c, 0, -s] = [0 0 -1]: +x goes to -z.
    {"quarter turn about y", 90, 0, 1, 0, {1, 0, 0}, {0, 0, -1}},
    // Row 1 with the x axis: [0, c, s] = [0 0 1]: +y goes to +z.
    {"quarter turn about x", 90, 1, 0, 0, {0, 1, 0}, {0, 0, 1}},
    {"axis is normalised", 90, 0, 0, 5, {1, 0, 0}, {0, 1, 0}},
    // Row 0 with s = -1: [0 -1 0].
    {"negative angle", -90, 0, 0, 1, {1, 0, 0}, {0, -1, 0}},
    {"zero axis is identity", 90, 0, 0, 0, {1, 2, 3}, {1, 2, 3}},
    // Unit axis 1/sqrt 3 each, c = -1/2, s = sqrt 3/2, t = 3/2: row 0 is
    // [t/3 + c, t/3 + s/sqrt 3, t/3 - s/sqrt 3] = [0 1 0].
    {"about 1 1 1", 120, 1, 1, 1, {1, 0, 0}, {0, 1, 0}},
    // The point (2 0 5) on the z axis' turn keeps its z: (0 2 5).
    {"z is kept about z", 90, 0, 0, 1, {2, 0, 5}, {0, 2, 5}},
};

class rotatetable : public testing::TestWithParam<rotatecase> {};

TEST_P(rotatetable, turnsThePoint)
{
    const rotatecase &c = GetParam();
    expectpoint(transformpoint(rotatematrix(c.degrees, c.ax, c.ay, c.az), c.from), c.to);
}

INSTANTIATE_TEST_SUITE_P(rows, rotatetable, testing::ValuesIn(rotations), casename());

// Whole quarter turns, any number of them either way, about each axis:
// every entry exactly 0, 1 or -1, whatever the system's cosine of a right
// angle in radians.
TEST(matrix, quarterTurnsAreExact)
{
    for (double degrees : {-630.0, -270.0, -180.0, -90.0, -0.0, 90.0, 180.0, 270.0, 360.0, 450.0, 720.0})
        for (int axis = 0; axis < 3; axis++) {
            matrix r = rotatematrix(degrees, axis == 0, axis == 1, axis == 2);
            for (auto &row : r.m)
                for (double v : row)
                    EXPECT_TRUE(v == 0 || v == 1 || v == -1) << degrees << " about axis " << axis << ": " << v;
        }
    EXPECT_NEAR(rotatematrix(45, 0, 0, 1).m[0][0], std::sqrt(0.5), exact);
}

TEST(matrix, lastRequestAppliesFirst)
{
    // Translate 1 0 0, then Scale 2 2 2: CTM = S·T, so (1 0 0) is scaled to
    // (2 0 0) first, then moved to (3 0 0).
    matrix ctm = identitymatrix();
    ctm = multiply(translatematrix(1, 0, 0), ctm);
    ctm = multiply(scalematrix(2, 2, 2), ctm);
    expectpoint(transformpoint(ctm, {1, 0, 0}), {3, 0, 0});
    // The other order: moved to (2 0 0), then scaled to (4 0 0).
    expectpoint(transformpoint(multiply(translatematrix(1, 0, 0), scalematrix(2, 2, 2)), {1, 0, 0}), {4, 0, 0});
}

TEST(matrix, readsRowByRowTranslationLast)
{
    // As ConcatTransform writes Translate 5 6 7.
    const double translate[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
    expectpoint(transformpoint(matrixof(translate), {1, 1, 1}), {6, 7, 8});
    // Row 0 is [0 1 0 0]: x goes to y; row 1 [2 0 0 0]: y goes to 2x.
    const double swap[16] = {0, 1, 0, 0, 2, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    expectpoint(transformpoint(matrixof(swap), {1, 3, 0}), {6, 1, 0});
}

TEST(matrix, dividesByTheFourthComponent)
{
    // w = 2 everywhere: (2 4 6 2) reads (1 2 3).
    const double half[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2};
    expectpoint(transformpoint(matrixof(half), {2, 4, 6}), {1, 2, 3});
}

TEST(matrix, cornerBitsPickTheHighSide)
{
    const bound6 b = {{1, 2, 3, 4, 5, 6}};
    expectpoint(corner(b, 0), {1, 3, 5});
    expectpoint(corner(b, 5), {2, 3, 6}); // bits 0 and 2: x1, z1
    expectpoint(corner(b, 6), {1, 4, 6}); // bits 1 and 2: y1, z1
}

struct worldcase {
    const char *name;
    matrix m;
    bound6 bound, want;
};

const double h = std::sqrt(0.5);

const worldcase worldcases[] = {
    {"moved", translatematrix(1, 0, 0), {{-1, 1, -1, 1, -1, 1}}, {{0, 2, -1, 1, -1, 1}}},
    // (x y z) goes to (-y x z): x from -1 to 0, y from 0 to 2.
    {"quarter turn", rotatematrix(90, 0, 0, 1), {{0, 2, 0, 1, 0, 0}}, {{-1, 0, 0, 2, 0, 0}}},
    // (x y) goes to (x h - y h, x h + y h): the corners (0 0), (h h),
    // (-h h), (0 2h).
    {"eighth turn", rotatematrix(45, 0, 0, 1), {{0, 1, 0, 1, 0, 1}}, {{-h, h, 0, 2 * h, 0, 1}}},
    // A negative scale swaps the sides.
    {"mirrored", scalematrix(1, 1, -1), {{0, 1, 0, 1, 0, 1}}, {{0, 1, 0, 1, -1, 0}}},
    {"inverted bound", identitymatrix(), {{1, -1, 0, 1, 0, 1}}, {{-1, 1, 0, 1, 0, 1}}},
};

class worldtable : public testing::TestWithParam<worldcase> {};

TEST_P(worldtable, boxesTheCorners)
{
    bound6 got = worldbox(GetParam().m, GetParam().bound);
    for (int i = 0; i < 6; i++)
        EXPECT_NEAR(got.v[i], GetParam().want.v[i], exact) << "value " << i;
}

INSTANTIATE_TEST_SUITE_P(rows, worldtable, testing::ValuesIn(worldcases), casename());

TEST(worldbox, oneValueNotANumberSpoilsAll)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    bound6 got = worldbox(identitymatrix(), {{0, 1, 0, nan, 0, 1}});
    for (double v : got.v)
        EXPECT_TRUE(std::isnan(v));
}

} // namespace
