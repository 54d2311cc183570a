// SPDX-License-Identifier: MIT
// The extent of one primitive, its request read by the real reader as an
// archive's follower reads it: each row's extent worked out by hand.
#include "geometry.h"

#include "casename.h"
#include "ribencoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
// No extent at all.
constexpr bound6 nothing = {{nan, nan, nan, nan, nan, nan}};

// What a row's primitives are measured under.
struct under {
    std::vector<matrix> samples; // none: the identity
    double displacement = 0;
    bool displacementestimate = false;
    bool basisestimate = false;
    std::size_t room = 4096; // the reader's buffer: a token longer comes in pieces
};

struct measured {
    extent6 extent{};
    primitivenotes notes{};
    bool faulted = false;
};

// The reader, its buffers and a file of the text, for one run.
struct reading {
    std::unique_ptr<ribinput> input{new ribinput};
    ribreader reader;
    std::vector<char> text;
    char log[4096];
    std::uint64_t slots[64];
};

// Reads the text as a follower of an archive does: each request name
// ends the primitive before it and begins the next; with runs, the words
// within an array come as runs, as the measure of an archive asks.
measured measure(const std::string &text, const under &u, bool runs = false)
{
    std::FILE *file = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), file);
    std::rewind(file);
    auto r = std::make_unique<reading>();
    r->text.resize(u.room);
    openinputfd(r->input.get(), fileno(file), "text");
    startreader(&r->reader, r->input.get(), {r->text.data(), u.room, {r->log, sizeof r->log, r->slots, 64}}, "");
    r->reader.runs = runs;
    primitivecontext context;
    context.samples = u.samples.data();
    context.count = static_cast<int>(u.samples.size());
    context.displacement = u.displacement;
    context.displacementestimate = u.displacementestimate;
    context.basisestimate = u.basisestimate;
    measured result;
    primitivemeasure m{};
    bool open = false;
    for (ribtoken t{}; nexttoken(&r->reader, &t, false), t.kind != tokenkind::endoftext && !result.faulted;) {
        result.faulted = t.kind == tokenkind::fault;
        if (t.kind == tokenkind::name && open)
            endprimitive(&m, &result.extent, &result.notes);
        if (t.kind == tokenkind::name) {
            beginprimitive(&m, primitiveof(t.text, t.textlength), context);
            open = true;
        } else if (open && t.kind != tokenkind::space && t.kind != tokenkind::comment) {
            primitivetoken(&m, t);
        }
    }
    if (open)
        endprimitive(&m, &result.extent, &result.notes);
    std::fclose(file);
    return result;
}

// The notes as words, in a fixed order.
std::string words(const primitivenotes &n)
{
    std::string w;
    auto add = [&w](bool set, const std::string &word) { w += set ? (w.empty() ? "" : " ") + word : ""; };
    for (int k = 0; k < static_cast<int>(primitivekind::notprimitive); k++)
        add((n.unmeasured >> k & 1) != 0, std::string("unmeasured ") + primitivename(static_cast<primitivekind>(k)));
    add(n.basis, "basis");
    add(n.displacementspace, "displacementspace");
    add(n.weight, "weight");
    add(n.notanumber, "notanumber");
    add(n.count, "count");
    add(n.missing, "missing");
    add(n.unreadname, "unreadname");
    return w;
}

const matrix turn45 = rotatematrix(45, 0, 0, 1);
const matrix moved = translatematrix(2, 0, 0);
// A point is stretched to twice its x first, then turned 45 degrees about z.
const matrix stretchturn = multiply(scalematrix(2, 1, 1), turn45);
const double h = std::sqrt(0.5); // cos 45 = sin 45

struct geometrycase {
    const char *name;
    std::string text;
    under context;
    bound6 want;
    const char *notes;
};

// clang-format off
const geometrycase geometrycases[] = {
    {"polygon P", "Polygon \"P\" [0 0 0  1 0 0  1 2 0  0 2 -1]", {}, {{0, 1, 0, 2, -1, 0}}, ""},
    // (2 2 2)/2, (4 0 0)/2, (0 4 -2)/2, (4 4 6)/2: (1 1 1) (2 0 0) (0 2 -1) (2 2 3).
    {"NuPatch Pw with w 2",
     "NuPatch 2 2 [0 0 1 1] 0 1 2 2 [0 0 1 1] 0 1 \"Pw\" [2 2 2 2  4 0 0 2  0 4 -2 2  4 4 6 2]", {},
     {{0, 2, 0, 2, -1, 3}}, ""},
    // Pz from -2 to 3 over x and y from 0 to 1, stretched 2 in x and 3 in y.
    {"Patch Pz", "Patch \"bilinear\" \"Pz\" [0 1 -2 3]", {{scalematrix(2, 3, 1)}}, {{0, 2, 0, 3, -2, 3}}, ""},
    {"Sphere", "Sphere 2 -1 1.5 360", {}, {{-2, 2, -2, 2, -1, 1.5}}, ""},
    {"Sphere, bracketed numbers", "Sphere [1] [-1] [1] [360]", {}, {{-1, 1, -1, 1, -1, 1}}, ""},
    {"Cylinder", "Cylinder 0.5 0 3 360", {}, {{-0.5, 0.5, -0.5, 0.5, 0, 3}}, ""},
    // Height 2 above the base of radius 1.
    {"Cone", "Cone 2 1 360", {}, {{-1, 1, -1, 1, 0, 2}}, ""},
    {"Cone pointing down", "Cone -2 1 360", {}, {{-1, 1, -1, 1, -2, 0}}, ""},
    // Radius 3 at height 0.5.
    {"Disk", "Disk 0.5 3 360", {}, {{-3, 3, -3, 3, 0.5, 0.5}}, ""},
    {"Paraboloid", "Paraboloid 1 0.25 2 360", {}, {{-1, 1, -1, 1, 0.25, 2}}, ""},
    // (3 4 2) is 5 from the z axis, (1 0 -1) is 1; z from -1 to 2.
    {"Hyperboloid", "Hyperboloid 3 4 2  1 0 -1  360", {}, {{-5, 5, -5, 5, -1, 2}}, ""},
    // Out to 2 + 0.5, the tube's radius above and below.
    {"Torus", "Torus 2 0.5 0 360 360", {}, {{-2.5, 2.5, -2.5, 2.5, -0.5, 0.5}}, ""},
    // Half the largest width, 1 / 2, around (0 0 0) and (0 0 4).
    {"Curves with width",
     "Curves \"linear\" [2] \"nonperiodic\" \"P\" [0 0 0  0 0 4] \"varying float width\" [0.5 1]", {},
     {{-0.5, 0.5, -0.5, 0.5, -0.5, 4.5}}, ""},
    // 0.2 / 2 around points on x from 0 to 3; the default basis is bezier.
    {"Curves with constantwidth",
     "Curves \"cubic\" [4] \"nonperiodic\" \"P\" [0 0 0  1 0 0  2 0 0  3 0 0] \"constantwidth\" [0.2]", {},
     {{-0.1, 3.1, -0.1, 0.1, -0.1, 0.1}}, ""},
    {"cubic Curves, catmull-rom",
     "Curves \"cubic\" [4] \"nonperiodic\" \"P\" [0 0 0  1 0 0  2 0 0  3 0 0] \"constantwidth\" [0.2]",
     {{}, 0, false, true}, {{-0.1, 3.1, -0.1, 0.1, -0.1, 0.1}}, "basis"},
    {"linear Curves, catmull-rom",
     "Curves \"linear\" [2] \"nonperiodic\" \"P\" [0 0 0  3 0 0] \"constantwidth\" 0.2",
     {{}, 0, false, true}, {{-0.1, 3.1, -0.1, 0.1, -0.1, 0.1}}, ""},
    // The default width 1: 0.5 around (1 2 3) and (-1 0 0).
    {"Points, default width", "Points \"P\" [1 2 3  -1 0 0]", {}, {{-1.5, 1.5, -0.5, 2.5, -0.5, 3.5}}, ""},
    {"displacement bound", "Polygon \"P\" [0 0 0  1 0 0  1 1 0]", {{}, 0.25},
     {{-0.25, 1.25, -0.25, 1.25, -0.25, 0.25}}, ""},
    {"displacement, world space", "Polygon \"P\" [0 0 0  1 0 0  1 1 0]", {{}, 0.25, true},
     {{-0.25, 1.25, -0.25, 1.25, -0.25, 0.25}}, "displacementspace"},
    // (1 0 0) goes to (h h 0), (0 1 0) to (-h h 0), (1 1 0) to (0 2h 0).
    {"unit square turned 45", "Polygon \"P\" [0 0 0  1 0 0  1 1 0  0 1 0]", {{turn45}}, {{-h, h, 0, 2 * h, 0, 0}}, ""},
    // The same without (1 1 0): y reaches h, where the box of the
    // object-space box would reach 2h.
    {"triangle turned 45", "Polygon \"P\" [0 0 0  1 0 0  0 1 0]", {{turn45}}, {{-h, h, 0, h, 0, 0}}, ""},
    // A sphere of radius 1 stretched to an ellipsoid of half-axes 2 1 1,
    // turned 45: x reaches sqrt((2h)^2 + h^2) = sqrt(2.5), as does y.
    {"a point stretched, turned", "Points \"P\" [0 0 0] \"constantwidth\" [2]", {{stretchturn}},
     {{-std::sqrt(2.5), std::sqrt(2.5), -std::sqrt(2.5), std::sqrt(2.5), -1, 1}}, ""},
    // The triangle at rest and moved 2 along x.
    {"two motion samples", "Polygon \"P\" [0 0 0  1 0 0  0 1 0]", {{identitymatrix(), moved}},
     {{0, 3, 0, 1, 0, 0}}, ""},
    {"a declaration before P", "Polygon \"vertex point P\" [0 0 0  1 1 1]", {}, {{0, 1, 0, 1, 0, 1}}, ""},
    // Through a buffer of 16 bytes, the name comes in three pieces.
    {"a declaration in pieces", "Polygon \"vertex                 point P\" [0 0 0  1 1 1]",
     {{}, 0, false, false, 16}, {{0, 1, 0, 1, 0, 1}}, ""},
    // 48 bytes of floats through a buffer of 24: pieces of whole floats.
    {"encoded floats in pieces",
     "Points " + encode::string("P") + encode::floats({0, 0, 0, 1, 2, 3, -1, -2, -3, 4, 0, 0}) + "\n",
     {{}, 0, false, false, 24}, {{-1.5, 4.5, -2.5, 2.5, -3.5, 3.5}}, ""},
    {"encoded numbers",
     "Sphere " + encode::float32(2) + encode::integer(-1) + encode::fixed(384, 1, 2) + encode::integer(360),
     {}, {{-2, 2, -2, 2, -1, 1.5}}, ""},
    {"other parameters skipped",
     "PointsPolygons [3] [0 1 2] \"N\" [0 0 1  0 0 1  0 0 1] \"P\" [0 0 0  1 0 0  0 1 0] \"st\" [9 9 9 9 9 9]",
     {}, {{0, 1, 0, 1, 0, 0}}, ""},
    {"SubdivisionMesh with tags",
     "SubdivisionMesh \"catmull-clark\" [3] [0 1 2] [\"crease\"] [2 1] [0 1] [2.5] \"P\" [0 0 0  1 0 0  0 5 0]",
     {}, {{0, 1, 0, 5, 0, 0}}, ""},
    {"SubdivisionMesh, no tags",
     "SubdivisionMesh \"catmull-clark\" [3] [0 1 2] \"P\" [0 0 0  1 0 0  0 5 0]", {}, {{0, 1, 0, 5, 0, 0}}, ""},
    {"PatchMesh", "PatchMesh \"bilinear\" 2 \"nonperiodic\" 2 \"nonperiodic\" \"P\" [0 0 0  1 0 0  0 1 0  1 1 5]",
     {}, {{0, 1, 0, 1, 0, 5}}, ""},
    // The point with nan, and the one with a string, are left out.
    {"a value not a number",
     "Polygon \"P\" [0 0 0  1 nan 0  2 2 2  5 \"a\" 5  1e400 0 0  1e-400 -1 0]", {}, {{0, 2, -1, 2, 0, 2}},
     "notanumber"},
    {"a Pw weight of 0 or below", "Polygon \"Pw\" [1 1 1 1  2 2 2 0  -2 -4 -6 -2]", {}, {{1, 1, 1, 2, 1, 3}},
     "weight"},
    // A weight past the largest double reads as infinite: no number to
    // divide by, not a point at the origin.
    {"a Pw weight past doubles", "Polygon \"Pw\" [1 1 1 1  2 2 2 1e999]", {}, {{1, 1, 1, 1, 1, 1}},
     "notanumber"},
    {"a count not a multiple", "Polygon \"P\" [0 0 0  1 1]", {}, {{0, 0, 0, 0, 0, 0}}, "count"},
    {"an array never closed", "Polygon \"P\" [0 0 0  1 1 1", {}, {{0, 1, 0, 1, 0, 1}}, ""},
    {"no positions", "Polygon \"N\" [0 0 1]", {}, nothing, "missing"},
    {"a Sphere without numbers", "Sphere 1 -1", {}, nothing, "missing"},
    {"Blobby", "Blobby 1 [1001 0] [1 0 0 0  0 1 0 0  0 0 1 0  0 0 0 1] [\"\"]", {}, nothing,
     "unmeasured Blobby"},
    {"not a primitive", "Translate 1 2 3", {}, nothing, ""},
    {"two primitives join", "Sphere 1 -1 1 360 Polygon \"P\" [5 5 5]", {}, {{-1, 5, -1, 5, -1, 5}}, ""},
    // Coordinates after the first point whose text shows them within the
    // box so far are not read: every other form is, and moves it.
    {"within: exponents", "Polygon \"P\" [0 0 0  10 10 10  5e1 1 1  1 -5E1 1  1 1 5e-1  2 2 1E+1]", {},
     {{0, 50, -50, 10, 0, 10}}, ""},
    {"within: signs", "Polygon \"P\" [0 0 0  10 10 10  +20 -3 -0  +1 +1 +0.5  -0.0 1 1]", {},
     {{-0.0, 20, -3, 10, 0, 10}}, ""},
    {"within: leading zeros", "Polygon \"P\" [0 0 0  10 10 10  0011 0009.5 -007  00 01 000.25]", {},
     {{0, 11, 0, 10, -7, 10}}, ""},
    {"within: .5 and 5.", "Polygon \"P\" [1 1 1  2 2 2  .5 -.5 5.  1.5 .75 2.]", {}, {{0.5, 2, -0.5, 2, 1, 5}}, ""},
    {"within: its edge", "Polygon \"P\" [0 0 0  10 10 10  9.999 10 -0.999  10.5 1 1]", {},
     {{0, 10.5, 0, 10, -0.999, 10}}, ""},
    {"1e, hex, nan, inf", "Polygon \"P\" [0 0 0  10 10 10  1e 1 1  0x1 1 1  1 inf 1  -inf 1 1  nan 1 1  "
     "1 1 - 1 . 1  20 20 20]", {}, {{0, 20, 0, 20, 0, 20}}, "notanumber"},
    {"within: long wholes", "Polygon \"P\" [0 0 0  1e15 1 1  999999999999999.5 1 1  1234567890123456 0 0]", {},
     {{0, 1234567890123456, 0, 1, 0, 1}}, ""},
    {"within: a box above 0", "Polygon \"P\" [2 2 2  5 5 5  1.5 3 4.9]", {}, {{1.5, 5, 2, 5, 2, 5}}, ""},
    {"within: a box below 0", "Polygon \"P\" [-2 -2 -2  -5 -5 -5  -0.5 -3 -1.9]", {},
     {{-5, -0.5, -5, -2, -5, -1.9}}, ""},
    {"within: cut by the buffer", "Polygon \"P\" [0 0 0  10 10 10  1.000000000000000000000001 2 3  "
     "9.99999999999999999999999 0.00000000000000000000000001 -0.0000000000000000000000000000000001  "
     "10.000000000000000000000000000000001 1 1  3 4 5  6 7 8  9 9 9  1 2 3  4 5 6  7 8 9  1 2 3  4 5 6  7 8 9]",
     {{}, 0, false, false, 40}, {{0, 10.000000000000000000000000000000001, 0, 10, -0.0000000000000000000000000000000001, 10}},
     ""},
};
// clang-format on

class geometrytable : public testing::TestWithParam<geometrycase> {};

TEST_P(geometrytable, measures)
{
    const geometrycase &c = GetParam();
    // Word by word, and in runs as an archive's measure reads them: alike.
    for (bool runs : {false, true}) {
        measured got = measure(c.text, c.context, runs);
        ASSERT_FALSE(got.faulted);
        EXPECT_EQ(words(got.notes), c.notes) << "runs " << runs;
        bool want = !std::isnan(c.want.v[0]);
        ASSERT_EQ(got.extent.measured, want);
        for (int k = 0; want && k < 6; k++)
            EXPECT_NEAR(got.extent.box.v[k], c.want.v[k], 1e-12) << "value " << k << ", runs " << runs;
    }
}

INSTANTIATE_TEST_SUITE_P(rows, geometrytable, testing::ValuesIn(geometrycases), casename());

// Positions in every form a number's text takes, and words that are not
// numbers, in random order: read in runs, where a text within the box so
// far is not read, the extent and notes are those of reading every word.
TEST(geometryproperty, runsMeasureAsEveryWordDoes)
{
    std::mt19937 rng(28);
    auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    static const char *const odd[] = {"1e",    "0x1",    "nan",    "-inf", "inf", "-",   ".",  "+",
                                      "1e400", "-1e400", "1.5e-3", "00",   "-0",  "+.5", "5.", "1234567890123456.5",
                                      "1e-400"};
    for (int round = 0; round < 300; round++) {
        std::string text = "Polygon \"P\" [";
        int count = 3 * (1 + below(40));
        for (int k = 0; k < count; k++) {
            char word[64];
            int form = below(8);
            double v = std::uniform_real_distribution<double>(-100, 100)(rng) * (below(4) == 0 ? 1e-3 : 1);
            if (form == 0)
                std::snprintf(word, sizeof word, "%s", odd[below(static_cast<int>(sizeof odd / sizeof odd[0]))]);
            else if (form == 1)
                std::snprintf(word, sizeof word, "%.3e", v);
            else if (form == 2)
                std::snprintf(word, sizeof word, "%+08.2f", v);
            else
                std::snprintf(word, sizeof word, "%.*f", below(9), v);
            text += std::string(k == 0 ? "" : " ") + word;
        }
        text += "]";
        under context;
        context.room = 16 + static_cast<std::size_t>(below(64));
        measured words = measure(text, context, false);
        measured runs = measure(text, context, true);
        ASSERT_EQ(runs.extent.measured, words.extent.measured) << text;
        for (int k = 0; k < 6 && words.extent.measured; k++)
            ASSERT_EQ(runs.extent.box.v[k], words.extent.box.v[k]) << text;
        ASSERT_EQ(runs.notes.notanumber, words.notes.notanumber) << text;
        ASSERT_EQ(runs.notes.count, words.notes.count) << text;
    }
}

TEST(primitivekinds, nameAndKindGoBothWays)
{
    for (int k = 0; k < static_cast<int>(primitivekind::notprimitive); k++) {
        const char *name = primitivename(static_cast<primitivekind>(k));
        EXPECT_EQ(static_cast<int>(primitiveof(name, std::strlen(name))), k) << name;
    }
    EXPECT_EQ(primitiveof("Spheres", 7), primitivekind::notprimitive);
    EXPECT_EQ(primitiveof("Sphere", 5), primitivekind::notprimitive);
}

// Tokens made at random from pieces that break the rules: numbers out of
// range, strings for numbers, pieces, arrays left open, and contexts with
// matrices that are not finite and more samples than have boxes of their
// own.
struct randomtokens {
    std::mt19937 rng{20};
    matrix samples[40];
    char floatbytes[4 * 8];

    int below(int n)
    {
        return std::uniform_int_distribution<int>(0, n - 1)(rng);
    }

    primitivecontext context()
    {
        for (matrix &a : samples) {
            for (auto &row : a.m)
                for (double &v : row)
                    v = below(5) - 2;
            if (below(10) == 0)
                a.m[below(4)][below(4)] = below(2) == 0 ? inf : nan;
        }
        const float values[] = {
            0, 1, -1, 1e38F, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
        for (int i = 0; i < 8; i++) {
            float f = values[below(6)];
            std::uint32_t bits;
            std::memcpy(&bits, &f, 4);
            for (int b = 0; b < 4; b++)
                floatbytes[4 * i + b] = static_cast<char>(bits >> (24 - 8 * b));
        }
        primitivecontext c;
        c.samples = below(4) == 0 ? nullptr : samples;
        c.count = below(4) == 0 ? 40 : below(3);
        c.displacement = below(4) == 0 ? (below(2) == 0 ? nan : 1e308) : 0;
        return c;
    }

    // A start that a quadric or a primitive with positions takes well:
    // numbers, then "P" and an array of numbers, not closed.
    void wellformed(primitivemeasure *m)
    {
        static const char *const numbers[] = {"0", "1.5", "-2", "+3", "9", "-7"};
        for (int k = 0; k < 16; k++) {
            ribtoken t{};
            t.kind = k == 6 ? tokenkind::string : k == 7 ? tokenkind::arraystart : tokenkind::word;
            t.text = k == 6 ? "P" : numbers[below(6)];
            t.textlength = std::strlen(t.text);
            primitivetoken(m, t);
        }
    }

    // Words and strings mostly, so that positions often come.
    ribtoken token()
    {
        static const char *const texts[] = {
            "0",     "1.5",   "-2", "+3", "1e400", "1e-400", "nan",           "-inf",          "x", "", "P", "Pw", "Pz",
            "width", "1e308", "2",  "-7", "9",     "P",      "constantwidth", "vertex point P"};
        static const tokenkind kinds[] = {
            tokenkind::word,   tokenkind::word,   tokenkind::word,       tokenkind::word,     tokenkind::string,
            tokenkind::string, tokenkind::floats, tokenkind::arraystart, tokenkind::arrayend, tokenkind::space};
        ribtoken t{};
        t.kind = kinds[below(10)];
        const char *text = texts[below(static_cast<int>(sizeof texts / sizeof texts[0]))];
        t.text = below(30) == 0 ? nullptr : text;
        t.textlength = t.text == nullptr ? 0 : std::strlen(text);
        t.more = below(12) == 0;
        t.tail = below(12) == 0;
        t.textcut = below(12) == 0;
        if (t.kind == tokenkind::floats) {
            t.text = floatbytes;
            t.textlength = 4 * static_cast<std::size_t>(below(9));
            t.count = below(5) == 0 ? UINT64_MAX : t.textlength / 4;
        }
        return t;
    }
};

// Any sequence of tokens ends in an extent that holds no NaN and never
// turns inside out, or in a note that says why nothing was measured.
TEST(geometryproperty, anyTokensEndInAnExtentOrANote)
{
    randomtokens r;
    int measuredrounds = 0;
    for (int round = 0; round < 3000; round++) {
        primitivemeasure m{};
        auto kind = static_cast<primitivekind>(r.below(static_cast<int>(primitivekind::notprimitive) + 1));
        beginprimitive(&m, kind, r.context());
        if (r.below(2) == 0)
            r.wellformed(&m);
        for (int n = r.below(80); n > 0; n--)
            primitivetoken(&m, r.token());
        extent6 extent{};
        primitivenotes notes{};
        endprimitive(&m, &extent, &notes);
        measuredrounds += extent.measured ? 1 : 0;
        // Nothing vanishes without a word.
        ASSERT_TRUE(extent.measured || kind == primitivekind::notprimitive || !words(notes).empty()) << round;
        for (std::size_t axis = 0; extent.measured && axis < 3; axis++)
            ASSERT_LE(extent.box.v[2 * axis], extent.box.v[2 * axis + 1]) << "round " << round;
    }
    // The sequences reach the measuring often enough to say something.
    EXPECT_GT(measuredrounds, 300);
}

} // namespace
