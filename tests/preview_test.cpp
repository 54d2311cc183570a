// SPDX-License-Identifier: MIT
#include "svgpicture.h"

#include "casename.h"
#include "program.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// CTest runs each row in a process of its own, side by side: each its own
// file.
std::string temppath(const char *name)
{
    return testing::TempDir() + "procbox_preview_" + std::to_string(getpid()) + "_" + name + ".svg";
}

std::string readfile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The picture at path, after xmllint has found it well-formed XML.
std::string wellformed(const std::string &path)
{
    programrun run = runprogram({"xmllint", "--noout", path}, "");
    EXPECT_NE(run.status, -1000) << "xmllint is not on PATH: install libxml2-utils";
    EXPECT_EQ(run.status, 0) << run.err;
    return readfile(path);
}

struct drawnbox {
    std::string style, title, paths;
};

// The text between open and close after at, and at moved past it; empty
// when there is none.
std::string between(const std::string &text, std::size_t *at, const std::string &open, const std::string &close)
{
    std::size_t start = text.find(open, *at);
    std::size_t end = start == std::string::npos ? start : text.find(close, start + open.size());
    if (end == std::string::npos) {
        *at = std::string::npos;
        return "";
    }
    *at = end + close.size();
    return text.substr(start + open.size(), end - start - open.size());
}

// The boxes drawn, each a line of its own: a group of a style with a title.
std::vector<drawnbox> boxes(const std::string &svg)
{
    std::vector<drawnbox> found;
    std::istringstream lines(svg);
    for (std::string line; std::getline(lines, line);) {
        std::size_t at = 0;
        std::string style = between(line, &at, "<g class=\"", "\"><title>");
        if (at != std::string::npos && line.compare(0, 3, "<g ") == 0) {
            std::string title = between(line, &at, "", "</title>");
            found.push_back({style, title, between(line, &at, "", "</g>")});
        }
    }
    return found;
}

// The ends of the segments of a box's paths, in SVG units.
std::vector<point2> ends(const std::string &paths)
{
    std::vector<point2> found;
    std::size_t at = 0;
    for (;;) {
        std::string d = between(paths, &at, " d=\"", "\"");
        if (at == std::string::npos)
            break;
        // Each piece is M or L and two numbers.
        for (const char *p = d.c_str(); *p != '\0';) {
            char *end;
            double x = std::strtod(p + 1, &end);
            double y = std::strtod(end, &end);
            found.push_back({x, y});
            p = end;
        }
    }
    return found;
}

// Whether a point is among the ends, to the digits written.
bool among(const std::vector<point2> &found, point2 want)
{
    for (point2 p : found)
        if (std::fabs(p.x - want.x) < 1e-5 && std::fabs(p.y - want.y) < 1e-5)
            return true;
    return false;
}

// The numbers of the first such attribute in the text.
std::vector<double> attributenumbers(const std::string &text, const char *attribute)
{
    std::size_t at = 0;
    std::istringstream in(between(text, &at, std::string(" ") + attribute + "=\"", "\""));
    std::vector<double> values;
    for (double v; in >> v;)
        values.push_back(v);
    return values;
}

void expectnumbers(const std::vector<double> &got, const std::vector<double> &want)
{
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); i++)
        EXPECT_NEAR(got[i], want[i], 0.01) << "number " << i;
}

camera framed(double xres, double yres, double pixelaspect)
{
    camera c;
    c.xres = xres;
    c.yres = yres;
    c.pixelaspect = pixelaspect;
    return c;
}

struct framecase {
    const char *name;
    camera c;
    double frame[4]; // x y width height in SVG units
    point2 raster, want;
};

const framecase frames[] = {
    // 1200/640 = 1.875 SVG units a pixel, a margin of 160 and 120 pixels:
    // (290 + 160, 210 + 120) · 1.875.
    {"square pixels", framed(640, 480, 1), {300, 225, 1200, 900}, {290, 210}, {843.75, 618.75}},
    // The frame is 1280 wide: 0.9375 units a square pixel, 1.875 a pixel
    // across. (640 · 1.875 + 300, 480 · 0.9375 + 112.5).
    {"wide pixels", framed(640, 480, 2), {300, 112.5, 1200, 450}, {640, 480}, {1500, 562.5}},
    // 1200/100 would make it 12,000 high: 4800/1000 = 4.8 units a pixel.
    // (50 · 4.8 + 120, 500 · 4.8 + 1200).
    {"tall frame", framed(100, 1000, 1), {120, 1200, 480, 4800}, {50, 500}, {360, 3600}},
    // Laid out as the default format; the pixel aspect still applies.
    {"no size", framed(0, 480, 1), {300, 225, 1200, 900}, {0, 0}, {300, 225}},
};

class frametable : public testing::TestWithParam<framecase> {};

TEST_P(frametable, scalesTheFrame)
{
    const framecase &row = GetParam();
    std::string path = temppath("frame"), reason;
    {
        svgpicture p;
        ASSERT_TRUE(opensvg(&p, path.c_str(), &row.c, &reason)) << reason;
        const segment edge = {row.raster, row.raster};
        svgbox(&p, boxstyle::sound, "a", 1, &edge, 1);
        ASSERT_TRUE(closesvg(&p, nullptr, 0, &reason)) << reason;
    }
    std::string svg = wellformed(path);
    std::size_t at = 0;
    std::string rect = " " + between(svg, &at, "<rect class=\"frame\"", "/>");
    expectnumbers({attributenumbers(rect, "x")[0], attributenumbers(rect, "y")[0], attributenumbers(rect, "width")[0],
                   attributenumbers(rect, "height")[0]},
                  {row.frame[0], row.frame[1], row.frame[2], row.frame[3]});
    std::vector<drawnbox> drawn = boxes(svg);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_TRUE(among(ends(drawn[0].paths), row.want)) << drawn[0].paths;
}

INSTANTIATE_TEST_SUITE_P(rows, frametable, testing::ValuesIn(frames), casename());

TEST(preview, cameraPicture)
{
    // The worked example's camera and procedurals (camera_test.cpp).
    camera c;
    c.projection = projectionkind::perspective;
    c.worldtocamera = multiply(rotatematrix(90, 0, 1, 0), translatematrix(0, 0, 10));
    segment first[12], second[12];
    ASSERT_EQ(rasteredges(c, translatematrix(1, 0, 0), {{-1, 1, -1, 1, -1, 1}}, first), 12);
    matrix turned = multiply(rotatematrix(45, 0, 0, 1), scalematrix(1, 1, -1));
    ASSERT_EQ(rasteredges(c, turned, {{0, 1, 0, 1, 0, 1}}, second), 12);

    std::string path = temppath("camera"), reason;
    svgpicture p;
    ASSERT_TRUE(opensvg(&p, path.c_str(), &c, &reason)) << reason;
    svgbox(&p, boxstyle::sound, "scene.rib:8 a.rib", 17, first, 12);
    svgbox(&p, boxstyle::verdict, "scene.rib:12 b.rib", 18, second, 12, first, 12);
    // & < > " escaped, the control byte and U+FFFE left out, the byte E9
    // read as Latin-1.
    const char title[] = "a&b<c>\"d\x01\xE9\xEF\xBF\xBE\tz";
    svgbox(&p, boxstyle::clipped, title, sizeof title - 1, second, 12);
    svgoffscreen(&p, "scene.rib:20", 12);
    const verdictcount counts[] = {{"huge", 1}, {"offscreen", 1}};
    ASSERT_TRUE(closesvg(&p, counts, 2, &reason)) << reason;

    std::string svg = wellformed(path);
    std::vector<drawnbox> drawn = boxes(svg);
    ASSERT_EQ(drawn.size(), 3u);
    EXPECT_EQ(drawn[0].style, "sound");
    EXPECT_EQ(drawn[1].style, "verdict");
    EXPECT_EQ(drawn[2].style, "clipped");
    EXPECT_EQ(drawn[2].title, "a&amp;b&lt;c&gt;&quot;d\xC3\xA9\tz");
    // The first box's near face, raster [290 210 350 270] (camera_test.cpp),
    // at (x + 160, y + 120) · 1.875.
    std::vector<point2> corners = ends(drawn[0].paths);
    EXPECT_TRUE(among(corners, {843.75, 618.75}));
    EXPECT_TRUE(among(corners, {956.25, 731.25}));
    EXPECT_NE(drawn[1].paths.find("class=\"measured\""), std::string::npos);
    // 1800 wide, 1350 high with the margin, and a legend of five lines
    // (the key, one off the picture under a heading, two counts): 24 + 5 · 20.
    expectnumbers(attributenumbers(svg, "width"), {1800});
    expectnumbers(attributenumbers(svg, "height"), {1474});
    expectnumbers(attributenumbers(svg, "viewBox"), {0, 0, 1800, 1474});
    EXPECT_NE(svg.find("<text id=\"off1\">scene.rib:20</text>"), std::string::npos);
    EXPECT_NE(svg.find(">huge: 1</text>"), std::string::npos);
}

TEST(preview, threeQuarterView)
{
    segment edges[12];
    threequarteredges(identitymatrix(), {{0, 1, 0, 1, 0, 1}}, edges);
    std::string path = temppath("view"), reason;
    svgpicture p;
    ASSERT_TRUE(opensvg(&p, path.c_str(), nullptr, &reason)) << reason;
    svgbox(&p, boxstyle::sound, "cube", 4, edges, 12);
    ASSERT_TRUE(closesvg(&p, nullptr, 0, &reason)) << reason;

    std::string svg = wellformed(path);
    std::vector<drawnbox> drawn = boxes(svg);
    ASSERT_EQ(drawn.size(), 1u);
    // Turned 45° about y, then -30° about x, y down the page: a world point
    // (x y z) lands at x·(h, 0.35355) + y·(0, -0.86603) + z·(h, -0.35355),
    // h = 0.70711.
    std::vector<point2> corners = ends(drawn[0].paths);
    EXPECT_TRUE(among(corners, {0.7071068, 0.3535534})); // (1 0 0)
    EXPECT_TRUE(among(corners, {0.7071068, -1.219579})); // (0 1 1)
    EXPECT_TRUE(among(corners, {1.414214, 0}));          // (1 0 1)
    EXPECT_TRUE(among(corners, {0, -0.8660254}));        // (0 1 0)
    // The extent: x from 0 to 1.41421, y from -1.21958 to 0.35355, 1.57313
    // high; a quarter of each as margin. 1200 pixels for 1.41421: 848.528 a
    // unit, 2002.27 pixels high, and 44 for the legend's key.
    expectnumbers(attributenumbers(svg, "width"), {1800});
    expectnumbers(attributenumbers(svg, "height"), {2046.27});
    std::vector<double> box = attributenumbers(svg, "viewBox");
    ASSERT_EQ(box.size(), 4u);
    EXPECT_NEAR(box[0], -0.353553, 1e-5);
    EXPECT_NEAR(box[1], -1.612862, 1e-5);
    EXPECT_NEAR(box[2], 2.121320, 1e-5);
}

TEST(preview, listsTwoHundredOffThePicture)
{
    camera c;
    std::string path = temppath("offscreen"), reason;
    std::string longtitle(1000, 'a');
    svgpicture p;
    ASSERT_TRUE(opensvg(&p, path.c_str(), &c, &reason)) << reason;
    for (int i = 0; i < 202; i++)
        svgoffscreen(&p, longtitle.data(), longtitle.size());
    ASSERT_TRUE(closesvg(&p, nullptr, 0, &reason)) << reason;

    std::string svg = wellformed(path);
    std::size_t uses = 0;
    for (std::size_t at = svg.find("<use "); at != std::string::npos; at = svg.find("<use ", at + 1))
        uses++;
    EXPECT_EQ(uses, 200u);
    EXPECT_NE(svg.find(">off the picture: 202</text>"), std::string::npos);
    EXPECT_NE(svg.find(">and 2 more</text>"), std::string::npos);
    EXPECT_NE(svg.find(">" + std::string(300, 'a') + "\xE2\x80\xA6</text>"), std::string::npos);
}

TEST(preview, clipsWhatABrowserCannotDraw)
{
    camera c;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const segment edges[] = {
        {{320, 240}, {1e300, 240}}, // from (900 675) in SVG units, cut at 1e6
        {{nan, 0}, {0, 0}},
        {{2e6, 0}, {3e6, 0}}, // wholly beyond
    };
    std::string path = temppath("clip"), reason;
    svgpicture p;
    ASSERT_TRUE(opensvg(&p, path.c_str(), &c, &reason)) << reason;
    svgbox(&p, boxstyle::sound, "far", 3, edges, 3);
    svgbox(&p, boxstyle::sound, "beyond", 6, edges + 1, 2);
    ASSERT_TRUE(closesvg(&p, nullptr, 0, &reason)) << reason;

    std::vector<drawnbox> drawn = boxes(wellformed(path));
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0].paths, "<path d=\"M900 675L1000000 675\"/>");
    EXPECT_EQ(drawn[1].paths, "");
}

TEST(preview, saysWhyItCannotWrite)
{
    std::string reason;
    svgpicture p;
    EXPECT_FALSE(opensvg(&p, "/nonexistent/folder/view.svg", nullptr, &reason));
    EXPECT_NE(reason.find("/nonexistent/folder/view.svg"), std::string::npos) << reason;
    reason.clear();
    camera c;
    ASSERT_TRUE(opensvg(&p, "/dev/full", &c, &reason)) << reason;
    EXPECT_FALSE(closesvg(&p, nullptr, 0, &reason));
    EXPECT_NE(reason.find("cannot write the preview: No space left on device"), std::string::npos) << reason;
}

} // namespace
