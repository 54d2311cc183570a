// SPDX-License-Identifier: MIT
// procbox-scene's report of where each procedural lands, as its users run
// it: small scenes, each with the world box and the raster rectangle of
// its procedurals worked out by hand; and the preview's picture of them.
#include "casename.h"
#include "jsonread.h"
#include "program.h"
#include "ribencoder.h"
#include "scenerun.h"
#include "tempfolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What the report says of one procedural: nan stands for null.
struct reported {
    std::string file;
    long line = 0;
    double frame = NAN;
    std::vector<double> world, raster;
    std::vector<std::string> verdicts;
};

const double none = NAN;

std::vector<reported> parsereport(const std::string &text)
{
    std::vector<reported> lines;
    for (const jsonvalue &line : readreport(text)) {
        reported r;
        r.file = member(line, "file").text;
        r.line = static_cast<long>(member(line, "line").number);
        const jsonvalue &frame = member(line, "frame");
        r.frame = frame.kind == jsonkind::null ? none : frame.number;
        r.world = numbersof(member(line, "world"));
        r.raster = numbersof(member(line, "raster"));
        for (const jsonvalue &v : member(line, "verdicts").items)
            r.verdicts.push_back(v.text);
        lines.push_back(r);
    }
    return lines;
}

struct folder : tempfolder {
    folder() : tempfolder("state")
    {}
};

// One procedural as the hand calculation places it; an empty world or
// raster is not checked, {none} is null.
struct want {
    std::vector<double> world, raster;
    std::vector<std::string> verdicts;
};

struct statecase {
    const char *name;
    std::string scene;
    std::vector<want> procedurals;
    std::string other = ""; // a second file, part.rib, beside the scene
};

bool near(const std::vector<double> &got, const std::vector<double> &expected)
{
    if (got.size() != expected.size())
        return false;
    for (std::size_t k = 0; k < got.size(); k++) {
        bool gotnull = std::isnan(got[k]);
        bool wantnull = std::isnan(expected[k]);
        if (gotnull != wantnull || (!gotnull && std::fabs(got[k] - expected[k]) > 1e-3))
            return false;
    }
    return true;
}

std::string shown(const std::vector<double> &values)
{
    std::string text = "[";
    for (double v : values)
        text += (text.size() > 1 ? " " : "") + (std::isnan(v) ? std::string("null") : std::to_string(v));
    return text + "]";
}

// Runs procbox-scene on the scene with --report; what the report says.
std::vector<reported> reportof(const folder &f, const std::string &text, const std::string &other,
                               std::string *err = nullptr)
{
    writefile(f.path / "scene.rib", text);
    if (!other.empty())
        writefile(f.path / "part.rib", other);
    programrun run = runprogram(scene({"--report", "report.json", "scene.rib"}), "", f.path.string());
    if (err != nullptr)
        *err = run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    return parsereport(readfile(f.path / "report.json"));
}

// The camera of the worked example: a perspective of 90 degrees at
// 640x480, looking down world -x from 10 away after a turn about y.
const std::string workedcamera = "Format 640 480 1\nProjection \"perspective\" \"fov\" [90]\n";
const std::string workedprocedurals = "WorldBegin\n"
                                      "AttributeBegin\nTranslate 1 0 0\n"
                                      "Procedural \"DelayedReadArchive\" [\"a.rib\"] [-1 1 -1 1 -1 1]\n"
                                      "AttributeEnd\n"
                                      "AttributeBegin\nScale 1 1 -1\nRotate 45 0 0 1\n"
                                      "Procedural2 \"DelayedReadArchive2\" \"SimpleBound\" \"string filename\" "
                                      "[\"b.rib\"] \"float[6] bound\" [0 1 0 1 0 1]\n"
                                      "AttributeEnd\nWorldEnd\n";
// Its two procedurals: the unit box moved 1 along x lies 8 to 10 away,
// its nearest face +-1/8 on the screen; the second turned and mirrored.
const std::vector<want> worked = {
    {{0, 2, -1, 1, -1, 1}, {290, 210, 350, 270}, {}},
    {{-0.70711, 0.70711, 0, 1.41421, -1, 0}, {294.17381, 206.05887, 320, 240}, {}},
};

// With no Projection, the default orthographic camera at the world's
// origin, 640x480: screen window [-4/3 4/3 -1 1], so a point lands at
// xr = (x + 4/3) 240, yr = (1 - y) 240. Boxes lie at z 1 to 2, before the
// near plane.
std::string world(const std::string &inside)
{
    return "WorldBegin\n" + inside + "WorldEnd\n";
}

std::string unit(const std::string &bound = "0 1 0 1 1 2")
{
    return "Procedural \"DelayedReadArchive\" [\"a.rib\"] [" + bound + "]\n";
}

// A Procedural2 whose parameters after its file name are these.
std::string p2(const std::string &parameters)
{
    return "Procedural2 \"DelayedReadArchive2\" \"SimpleBound\" \"string filename\" [\"a.rib\"] " + parameters + "\n";
}

// An object or inline archive whose requests outgrow the 512 KiB of
// records before its procedural: 6,000 translations of about 110 bytes
// each come first.
std::string pastrecords(const std::string &begin, const std::string &end)
{
    std::string text = begin + "\n";
    for (int k = 0; k < 6000; k++)
        text += "Translate 0 0 1\n";
    return text + unit() + end + "\n";
}

const statecase cases[] = {
    {"camera by Translate, Rotate", workedcamera + "Translate 0 0 10\nRotate 90 0 1 0\n" + workedprocedurals, worked},
    // The camera matrix R.T written out: R turns 90 degrees about y, T
    // moves 10 along z.
    {"camera by ConcatTransform",
     workedcamera + "ConcatTransform [0 0 -1 0  0 1 0 0  1 0 0 0  0 0 10 1]\n" + workedprocedurals, worked},
    {"camera by Transform",
     workedcamera + "Translate 5 5 5\nTransform [0 0 -1 0  0 1 0 0  1 0 0 0  0 0 10 1]\n" + workedprocedurals, worked},
    // Frame aspect 640 2 / 480 = 8/3: xr = (x + 8/3) 120.
    {"Format with a pixel aspect",
     "Format 640 480 2\n" + world(unit()),
     {{{0, 1, 0, 1, 1, 2}, {320, 0, 440, 240}, {}}}},
    // Screen window [-2 2 -1 1]: xr = (x + 2) 160.
    {"FrameAspectRatio", "FrameAspectRatio 2\n" + world(unit()), {{{0, 1, 0, 1, 1, 2}, {320, 0, 480, 240}, {}}}},
    // xr = (x + 1) 320.
    {"ScreenWindow", "ScreenWindow -1 1 -1 1\n" + world(unit()), {{{0, 1, 0, 1, 1, 2}, {320, 0, 640, 240}, {}}}},
    // tan 45 = 1: the nearest face, 4 away, spans +-1/4 on the screen:
    // xr = (1/4 + 4/3) 240 = 380, yr = (1 - 1/4) 240 = 180.
    {"perspective without fov",
     "Projection \"perspective\"\n" + world(unit("-1 1 -1 1 4 6")),
     {{{-1, 1, -1, 1, 4, 6}, {260, 180, 380, 300}, {}}}},
    // tan 30 = 1/sqrt 3: +-sqrt 3 / 4 = +-0.4330127 on the screen.
    {"perspective with fov",
     "Projection \"perspective\" \"fov\" 60\n" + world(unit("-1 1 -1 1 4 6")),
     {{{-1, 1, -1, 1, 4, 6}, {216.07695, 136.07695, 423.92305, 343.92305}, {}}}},
    {"orthographic",
     "Projection \"orthographic\"\n" + world(unit("-1 1 -1 1 1 2")),
     {{{-1, 1, -1, 1, 1, 2}, {80, 0, 560, 480}, {}}}},
    // The box reaches from z -1 to 3; cut at the near plane, z = 1, its
    // edges land at +-1 on the screen.
    {"a box across the near plane",
     "Projection \"perspective\"\nClipping 1 100\n" + world(unit("-1 1 -1 1 -1 3")),
     {{{-1, 1, -1, 1, -1, 3}, {80, 0, 560, 480}, {}}}},
    {"a box behind the camera",
     "Projection \"perspective\"\n" + world(unit("-1 1 -1 1 -3 -2")),
     {{{-1, 1, -1, 1, -3, -2}, {none}, {"offscreen"}}}},
    {"blocks restore the matrix",
     world("AttributeBegin\nTranslate 0.5 0 0\nAttributeBegin\nTranslate 0 5 0\nAttributeEnd\n" + unit() +
           "AttributeEnd\nTransformBegin\nScale 2 2 2\nTransformEnd\n" + unit()),
     {{{0.5, 1.5, 0, 1, 1, 2}, {440, 0, 680, 240}, {}}, {{0, 1, 0, 1, 1, 2}, {320, 0, 560, 240}, {}}}},
    // The union of the box at 0 and at 1 along x.
    {"motion",
     world("MotionBegin [0 1]\nTranslate 0 0 0\nTranslate 1 0 0\nMotionEnd\n" + unit()),
     {{{0, 2, 0, 1, 1, 2}, {320, 0, 800, 240}, {}}}},
    {"an object instanced twice",
     world("ObjectBegin 1\n" + unit() + "ObjectEnd\nObjectInstance 1\nTranslate -1 0 0\nObjectInstance 1\n"),
     {{{0, 1, 0, 1, 1, 2}, {320, 0, 560, 240}, {}}, {{-1, 0, 0, 1, 1, 2}, {80, 0, 320, 240}, {}}}},
    {"an inline archive replayed",
     world("ArchiveBegin \"tree\"\n" + unit() + "ArchiveEnd\nTranslate 0 -1 0\nReadArchive \"tree\"\n"),
     {{{0, 1, -1, 0, 1, 2}, {320, 240, 560, 480}, {}}}},
    {"a file read in place",
     world("Translate 0 -1 0\nReadArchive \"part.rib\"\n"),
     {{{0, 1, -1, 0, 1, 2}, {320, 240, 560, 480}, {}}},
     unit()},
    {"inverted", world(unit("1 0 0 1 1 2")), {{{0, 1, 0, 1, 1, 2}, {}, {"inverted"}}}},
    {"nonfinite", world(unit("0 1e999 0 1 1 2")), {{{}, {none}, {"nonfinite"}}}},
    {"huge", world(unit("-1e6 1e6 0 1 1 2")), {{{-1e6, 1e6, 0, 1, 1, 2}, {}, {"huge"}}}},
    // Numbers past a double's range, written without an exponent or with
    // a long mantissa, read as the renderer reads them: 0 and inf.
    {"tiny long decimal", world(unit("0 0." + std::string(400, '0') + "1 0 1 1 2")), {{{0, 0, 0, 1, 1, 2}, {}, {}}}},
    {"huge long mantissa", world(unit("0 1 0 1 1 1" + std::string(400, '0') + "e-5")), {{{}, {none}, {"nonfinite"}}}},
    // xr = (10 + 4/3) 240 = 2720, right of the picture.
    {"offscreen", world(unit("10 11 0 1 1 2")), {{{10, 11, 0, 1, 1, 2}, {2720, 0, 2960, 240}, {"offscreen"}}}},
    {"notfollowed", world("Skew 45 0 1 0 1 0 0\n" + unit()), {{{none}, {none}, {"notfollowed"}}}},
    {"nobound", world("Procedural \"DelayedReadArchive\" [\"a.rib\"] [0 1 0 1 0]\n"), {{{none}, {none}, {"nobound"}}}},
    {"notnumber",
     world("Procedural \"DelayedReadArchive\" [\"a.rib\"] [\"0\" 1 0 1 1 2]\n"),
     {{{none}, {none}, {"notnumber"}}}},
    {"layout",
     world("Procedural \"DelayedReadArchive\" [\"a.rib\"] [0 1 0 1 1 2] [0]\n"),
     {{{0, 1, 0, 1, 1, 2}, {320, 0, 560, 240}, {"layout"}}}},
    {"cut", "WorldBegin\nProcedural \"DelayedReadArchive\" [\"a.rib\"] [0 1 0 1", {{{none}, {none}, {"cut"}}}},
    // The bound is the one that procbox's line carries, read once: a text
    // that ends inside it holds none, and Procedural2 has it under the
    // names procbox is sent, the last one given.
    {"cut after six values",
     "WorldBegin\nProcedural \"DelayedReadArchive\" [\"a.rib\"] [0 1 0 1 1 2",
     {{{none}, {none}, {"cut"}}}},
    {"Procedural2, vertex", world(p2("\"vertex float[6] bound\" [0 1 0 1 1 2]")), {{{none}, {none}, {"nobound"}}}},
    {"Procedural2, two bounds",
     world(p2("\"float[6] bound\" [0 1 0 1 1 2] \"bound\" [0 2 0 2 1 2]")),
     {{{0, 2, 0, 2, 1, 2}, {320, -240, 800, 240}, {}}}},
    // A procedural that its object cannot record is placed once, where it
    // is defined, however often the object is drawn.
    {"past an object's records",
     world(pastrecords("ObjectBegin 1", "ObjectEnd") + "ObjectInstance 1\nObjectInstance 1\n"),
     {{{none}, {none}, {"notfollowed"}}}},
    {"past an archive's records",
     world(pastrecords("ArchiveBegin \"tree\"", "ArchiveEnd") + "ReadArchive \"tree\"\n"),
     {{{none}, {none}, {"notfollowed"}}}},
    {"in an unrecordable object", world("ObjectBegin\n" + unit() + "ObjectEnd\n"), {{{none}, {none}, {"notfollowed"}}}},
    // What a branch that IfBegin skips holds is not followed, a procedural
    // or a transformation.
    {"a branch skipped",
     world("IfBegin \"false\"\nTranslate 5 0 0\n" + unit() + "Else\nTranslate 0.5 0 0\nIfEnd\n" + unit()),
     {{{0.5, 1.5, 0, 1, 1, 2}, {440, 0, 680, 240}, {}}}},
};

class scenestates : public testing::TestWithParam<statecase> {};

void check(const std::vector<reported> &got, const std::vector<want> &procedurals)
{
    ASSERT_EQ(got.size(), procedurals.size());
    for (std::size_t k = 0; k < got.size(); k++) {
        const want &w = procedurals[k];
        if (!w.world.empty()) {
            EXPECT_TRUE(near(got[k].world, w.world)) << "procedural " << k << ": world " << shown(got[k].world);
        }
        if (!w.raster.empty()) {
            EXPECT_TRUE(near(got[k].raster, w.raster)) << "procedural " << k << ": raster " << shown(got[k].raster);
        }
        EXPECT_EQ(got[k].verdicts, w.verdicts) << "procedural " << k;
    }
}

TEST_P(scenestates, places)
{
    const statecase &c = GetParam();
    folder f;
    check(reportof(f, c.scene, c.other), c.procedurals);
}

INSTANTIATE_TEST_SUITE_P(scenes, scenestates, testing::ValuesIn(cases), casename());

// The worked example in binary RIB, as an exporter writes it: the same
// places.
TEST(scenestate, binaryRibGivesTheSamePlaces)
{
    using namespace encode;
    std::string text =
        definerequest(1, "Translate") + definerequest(2, "Rotate") + definerequest(3, "Procedural2") + "Format" +
        integer(640) + integer(480) + integer(1) + "\nProjection" + string("perspective") + string("fov") +
        floats({90}) + "\n" + request(1) + integer(0) + integer(0) + integer(10) + request(2) + float32(90) +
        integer(0) + integer(1) + integer(0) + "WorldBegin\nAttributeBegin\n" + request(1) + integer(1) + integer(0) +
        integer(0) + "Procedural" + string("DelayedReadArchive") + "[" + string("a.rib") + "]" +
        floats({-1, 1, -1, 1, -1, 1}) + "\nAttributeEnd\nAttributeBegin\nScale 1 1 -1\n" + request(2) + integer(45) +
        integer(0) + integer(0) + integer(1) + request(3) + definestring(300, "DelayedReadArchive2") + stringref(300) +
        string("SimpleBound") + string("string filename") + "[" + string("b.rib") + "]" + string("float[6] bound") +
        floats({0, 1, 0, 1, 0, 1}) + "\nAttributeEnd\nWorldEnd\n";
    folder f;
    check(reportof(f, text, ""), worked);
}

// Where each procedural stands: the file, the line of its first byte, the
// frame it is in.
TEST(scenestate, namesTheFileLineAndFrame)
{
    folder f;
    std::vector<reported> got = reportof(
        f, "FrameBegin 7\n" + world("ReadArchive \"part.rib\"\n\n" + unit()) + "FrameEnd\n" + unit(), "\n\n" + unit());
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].file, "part.rib");
    EXPECT_EQ(got[0].line, 3);
    EXPECT_EQ(got[0].frame, 7);
    EXPECT_EQ(got[1].file, "scene.rib");
    EXPECT_EQ(got[1].line, 5);
    EXPECT_EQ(got[1].frame, 7);
    EXPECT_TRUE(std::isnan(got[2].frame));
}

// What cannot be followed costs a warning with its place, and the run
// goes on.
TEST(scenestate, warnsOfWhatItCannotFollow)
{
    folder f;
    std::string err;
    std::vector<reported> got =
        reportof(f, "AttributeEnd\nReadArchive \"missing.rib\"\nReadArchive \"scene.rib\"\n" + unit(), "", &err);
    EXPECT_EQ(got.size(), 1u);
    EXPECT_NE(err.find(text("procbox-scene: scene.rib:1: AttributeEnd without its AttributeBegin\n")),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("procbox-scene: scene.rib:2: ReadArchive \"missing.rib\": no such file"), std::string::npos)
        << err;
    EXPECT_NE(err.find("ReadArchive \"scene.rib\": the file reads itself"), std::string::npos) << err;
    EXPECT_NE(err.find(text("; no verdicts\n")), std::string::npos) << err;
}

// Objects drawn within objects: one that draws itself, and a chain of 70
// each drawing the next twice, 2^70 draws, end at once with a warning.
TEST(scenestate, objectsWithinObjectsEnd)
{
    std::string text = "WorldBegin\nObjectBegin 1\nObjectInstance 1\n" + unit() + "ObjectEnd\n";
    for (int k = 2; k < 72; k++)
        text += "ObjectBegin " + std::to_string(k) + "\nObjectInstance " + std::to_string(k + 1) + "\nObjectInstance " +
                std::to_string(k + 1) + "\nObjectEnd\n";
    text += "ObjectBegin 72\n" + unit() + "ObjectEnd\nObjectInstance 1\nObjectInstance 2\nWorldEnd\n";
    folder f;
    std::string err;
    std::vector<reported> got = reportof(f, text, "", &err);
    EXPECT_EQ(got.size(), 1u);
    EXPECT_NE(err.find("scene.rib:3: an object or inline archive that draws itself"), std::string::npos) << err;
    EXPECT_NE(err.find("drawn within each other deeper than 64"), std::string::npos) << err;
    EXPECT_NE(err.find("past 1000000 requests"), std::string::npos) << err;
}

// The picture at path, which xmllint finds well-formed XML.
std::string wellformed(const fs::path &path)
{
    programrun lint = runprogram({"xmllint", "--noout", path.string()}, "");
    EXPECT_EQ(lint.status, 0) << "xmllint: " << lint.err;
    return readfile(path);
}

std::size_t count(const std::string &text, const std::string &part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

// The frame, 640x480, drawn 1200 wide with a quarter of it as margin: a
// raster point (x y) lands at (1.875 x + 300, 1.875 y + 225). The worked
// example's first box has its raster corner (290 210) at (843.75 618.75).
TEST(scenepreview, drawsEachBoxWhereTheCameraSeesIt)
{
    folder f;
    writefile(f.path / "scene.rib", workedcamera + "Translate 0 0 10\nRotate 90 0 1 0\n" + workedprocedurals);
    programrun run = runprogram(scene({"--preview", "view.svg", "scene.rib"}), "", f.path.string());
    ASSERT_EQ(run.status, 0) << run.err;
    std::string svg = wellformed(f.path / "view.svg");
    EXPECT_NE(svg.find("<rect class=\"frame\" x=\"300\" y=\"225\" width=\"1200\" height=\"900\"/>"), std::string::npos);
    EXPECT_EQ(count(svg, "<g class=\"sound\"><title>"), 2u);
    std::size_t first = svg.find("<title>scene.rib:8 DelayedReadArchive a.rib</title>");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(svg.substr(first, svg.find("</g>", first) - first).find("843.75 618.75"), std::string::npos);
}

TEST(scenepreview, drawsAPictureForEachFrame)
{
    folder f;
    writefile(f.path / "scene.rib", "FrameBegin 1\n" + world(unit()) + "FrameEnd\nFrameBegin 2\n" +
                                        world(unit() + unit("10 11 0 1 1 2")) + "FrameEnd\n");
    programrun run = runprogram(scene({"--preview", "view.svg", "scene.rib"}), "", f.path.string());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(fs::exists(f.path / "view.svg"));
    EXPECT_EQ(count(wellformed(f.path / "view.0001.svg"), "<title>"), 1u);
    std::string second = wellformed(f.path / "view.0002.svg");
    EXPECT_EQ(count(second, "<g class=\"sound\"><title>"), 1u);
    EXPECT_EQ(count(second, "<g class=\"verdict\"><title>"), 1u);
}

// An archive alone has no camera: its boxes in a three-quarter view.
TEST(scenepreview, drawsASceneWithoutACameraInAThreeQuarterView)
{
    folder f;
    writefile(f.path / "scene.rib", unit() + "Translate 3 0 0\n" + unit());
    programrun run = runprogram(scene({"--preview", "view.svg", "scene.rib"}), "", f.path.string());
    ASSERT_EQ(run.status, 0) << run.err;
    std::string svg = wellformed(f.path / "view.svg");
    EXPECT_EQ(count(svg, "<g class=\"sound\"><title>"), 2u);
    EXPECT_EQ(svg.find("class=\"frame\""), std::string::npos);
}

// The README's first picture is what the current build draws of the
// example scene.
TEST(scenepreview, drawsTheExampleAsTheReadmeShowsIt)
{
    folder f;
    programrun run = runprogram(scene({"--preview", (f.path / "scene.svg").string(), "scene.rib"}), "", SCENE_EXAMPLES);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(readfile(f.path / "scene.svg") == readfile(fs::path(SCENE_EXAMPLES) / "scene-preview.svg"))
        << "examples/scene-preview.svg is not what this build draws: make it again with\n"
           "cd examples && ../build/release/procbox-scene --preview scene-preview.svg scene.rib > /dev/null";
}

} // namespace
