// SPDX-License-Identifier: MIT
#include "boxwriter.h"
#include "casename.h"
#include "golden.h"
#include "harness.h"
#include "settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Builds the text writebox emits for the settings and six bound texts. preparebox fills the box
// from the settings before every write, so one static box serves each call.
std::string drawn(const boxsettings &settings, std::vector<const char *> bound)
{
    static boxtext box;
    preparebox(settings, &box);
    return captured([&](std::FILE *out) { writebox(box, bound.data(), out); });
}

// A unit cube, given as xmin, xmax, ymin, ymax, zmin, zmax, so the element tests see the same
// points whatever the settings.
const std::vector<const char *> unitbound = {"0", "1", "0", "1", "0", "1"};

TEST(writebox, workedExample)
{
    std::vector<const char *> words(std::begin(workedwords), std::end(workedwords));
    EXPECT_EQ(drawn(settingsfor(words), {"-1", "1", "-2", "2", "0", "3"}), workedbox);
}

TEST(writebox, defaultsDrawFacesOnly)
{
    EXPECT_EQ(drawn(settingsfor({}), unitbound), defaultbox);
}

struct offcase {
    const char *name;
    std::vector<const char *> words;
    bool edges, corners, faces;
};

// Each row says which elements the settings turn on: edges (a Curves call), corners (Points with
// constantwidth) and faces (PointsPolygons). A zero or negative width or alpha turns its element
// off. "2d-2" reads as 0.02 through numberword's d exponent, while "0x10" reads only its leading
// 0.
const offcase offcases[] = {
    {"nothing", {"boxalpha", "0"}, false, false, false},
    {"linealpha 0", {"boxalpha", "0", "linewidth", "1", "linealpha", "0"}, false, false, false},
    {"corneralpha below 0", {"cornerwidth", "1", "corneralpha", "-1"}, false, false, true},
    {"negative width", {"linewidth", "-1", "cornerwidth", "-0.5"}, false, false, true},
    {"edges only", {"boxalpha", "0", "linewidth", "2d-2"}, true, false, false},
    {"corners only", {"boxalpha", "-3", "cornerwidth", "1"}, false, true, false},
    {"hex width reads as 0", {"linewidth", "0x10"}, false, false, true},
    {"all", {"linewidth", "1", "cornerwidth", "1"}, true, true, true},
};

class elementtable : public testing::TestWithParam<offcase> {};

TEST_P(elementtable, drawsOnlyWhatIsOn)
{
    // Each element is recognised by the one call name only it writes.
    std::string text = drawn(settingsfor(GetParam().words), unitbound);
    EXPECT_EQ(text.find("Curves") != std::string::npos, GetParam().edges) << text;
    EXPECT_EQ(text.find("Points \"constantwidth\"") != std::string::npos, GetParam().corners) << text;
    EXPECT_EQ(text.find("PointsPolygons") != std::string::npos, GetParam().faces) << text;
    // Every block opened is closed, and nothing but the blocks drawn is opened.
    std::size_t blocks = 0;
    // at++ steps past each match, so every block is counted once and the search never finds the
    // same one again.
    for (std::size_t at = 0; (at = text.find("AttributeBegin\n", at)) != std::string::npos; at++)
        blocks++;
    // One outer block plus one per element drawn, so the "all" row expects 4.
    EXPECT_EQ(blocks, 1u + GetParam().edges + GetParam().corners + GetParam().faces);
}

INSTANTIATE_TEST_SUITE_P(settings, elementtable, testing::ValuesIn(offcases), casename());

TEST(writebox, nothingOnLeavesTheOuterBlockAlone)
{
    // With every element off, only the outer block and its Surface line remain.
    EXPECT_EQ(drawn(settingsfor({"boxalpha", "0"}), unitbound),
              "AttributeBegin\nSurface \"defaultsurface\"\nAttributeEnd\n");
}

TEST(writebox, colourLineOnlyWhenRedIsNotNegative)
{
    // "x", "y" and "z" have no number prefix and read as 0. Red 0 is not negative, so the colour
    // is still written, as Color 0 0 0.
    std::string zero = drawn(settingsfor({"boxcolor", "x", "y", "z"}), unitbound);
    EXPECT_NE(zero.find("AttributeBegin\nColor 0 0 0\nOpacity 1 1 1\n"), std::string::npos) << zero;
    std::string negative = drawn(settingsfor({"boxcolor", "-1", "1", "1"}), unitbound);
    EXPECT_EQ(negative.find("Color"), std::string::npos) << negative;
    // Only red decides: a negative green is written as given.
    std::string corner = drawn(settingsfor({"cornerwidth", "1", "cornercolor", "0.5", "-1", "2"}), unitbound);
    EXPECT_NE(corner.find("Color 0.5 -1 2\nOpacity 1 1 1\nAttribute \"point\""), std::string::npos) << corner;
}

TEST(writebox, numbersAreWrittenAsPrintfGeneralFormat)
{
    // Each alpha is written three times on an Opacity line. 1e400 overflows a double and
    // numberword makes it infinity, which %g prints as inf.
    std::string text = drawn(settingsfor({"boxalpha", "2", "linewidth", "1234567", "linealpha", "0.00001",
                                          "cornerwidth", "1e400", "linecolor", "0.1234567", "100000", "1e-5"}),
                             unitbound);
    EXPECT_NE(text.find("Opacity 2 2 2\n"), std::string::npos);
    EXPECT_NE(text.find("[1.23457e+06]\n"), std::string::npos);
    EXPECT_NE(text.find("Opacity 1e-05 1e-05 1e-05\n"), std::string::npos);
    EXPECT_NE(text.find("Color 0.123457 100000 1e-05\n"), std::string::npos);
    EXPECT_NE(text.find("Points \"constantwidth\" [inf]\n"), std::string::npos);
}

TEST(writebox, boundTextsAndNamesAreCopiedUnchanged)
{
    std::string text =
        drawn(settingsfor({"surface", "my \"odd\" shader", "boxalpha", "0"}), {"1e3", ".5", "b", "a", "-0", "x"});
    // The name goes out between quotes with its own quotes left unescaped.
    EXPECT_NE(text.find("Surface \"my \"odd\" shader\"\n"), std::string::npos) << text;

    text = drawn(settingsfor({}), {"1e3", ".5", "b", "a", "-0", "x"});
    // Bound texts are written as given, never parsed. x varies fastest, then y, then z, so the
    // first point is (1e3, b, -0) and the second is (.5, b, -0).
    EXPECT_NE(text.find("\"P\" [1e3 b -0  .5 b -0  1e3 a -0  .5 a -0 1e3 b x  .5 b x  1e3 a x  .5 a x]\n"),
              std::string::npos)
        << text;
}

TEST(writebox, emptyBoundTextsLeaveTheirBlanks)
{
    std::string text = drawn(settingsfor({}), {"", "", "", "", "", ""});
    // Eight empty points: two blanks inside each, two between them, one
    // where the two writes meet.
    EXPECT_NE(text.find("\"P\" [" + std::string(29, ' ') + "]\n"), std::string::npos) << text;
}

TEST(writebox, boundTextsLargerThanAnyBufferPassThrough)
{
    std::string huge(200000, '7');
    std::string text =
        drawn(settingsfor({"linewidth", "1", "cornerwidth", "1"}), {huge.c_str(), "1", "2", "3", "4", "5"});
    // xmin stands in 12 of the 24 edge points, 4 corners and 4 face points.
    EXPECT_EQ(text.size(),
              drawn(settingsfor({"linewidth", "1", "cornerwidth", "1"}), {"", "1", "2", "3", "4", "5"}).size() +
                  20 * huge.size());
    // The huge text lands whole where xmin goes, in a list whose first points are (xmin, ymin,
    // zmin), (xmax, ymin, zmin) and (xmin, ymax, zmin).
    EXPECT_NE(text.find(" \"P\" [" + huge + " 2 4  1 2 4  " + huge + " 3 4"), std::string::npos);
}

} // namespace

TEST(writebox, boundTextsOfAnyLengthLandInTheirPlaces)
{
    // Drawn once with one-byte markers for the six texts, then with real
    // texts: the second must be the first with each marker replaced. The
    // lengths straddle the sizes the writer moves in one block and, near
    // 21,840, corners that just fill or just overflow the buffer a box is
    // gathered in; the odd fields are one byte longer than the even ones.
    std::string shader(99, 's');
    // A 99-byte shader is the longest name kept (namelength), so the Surface line is as long as
    // settings can make it. Edges, corners and a line colour add their own lines and blocks.
    boxsettings all =
        settingsfor({"linewidth", "1", "cornerwidth", "1", "linecolor", "1", "0", "0", "surface", shader.c_str()});
    // want is built by swapping each byte 1 to 6 for its text, so the drawn box must hold those
    // bytes only in the marked places.
    std::string marked = drawn(all, {"\x01", "\x02", "\x03", "\x04", "\x05", "\x06"});
    const std::size_t lengths[] = {0, 1, 15, 16, 17, 31, 63, 64, 65, 1000, 21838, 21839};
    for (std::size_t length : lengths) {
        std::string texts[6];
        std::vector<const char *> bound;
        for (std::size_t k = 0; k < 6; k++) {
            // For length 16, the texts are 16, 17, 16, 17, 16 and 17 bytes of a to f.
            texts[k] = std::string(length + k % 2, static_cast<char>('a' + k));
            bound.push_back(texts[k].c_str());
        }
        std::string want;
        for (char c : marked)
            want += c >= 1 && c <= 6 ? texts[c - 1] : std::string(1, c);
        EXPECT_EQ(drawn(all, bound), want) << "texts of " << length << " and " << length + 1 << " bytes";
    }
}
