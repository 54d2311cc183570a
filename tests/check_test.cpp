// SPDX-License-Identifier: MIT
// procbox-scene --check as its users run it: archives of one primitive
// each, their geometry's bound worked out by hand, measured through the
// real binary; and each verdict end to end, with its line and its exit
// status.
#include "casename.h"
#include "program.h"
#include "ribencoder.h"
#include "scenerun.h"
#include "zipwriter.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct folder {
    fs::path path = fs::temp_directory_path() / ("procbox-check-" + std::to_string(getpid()));
    folder()
    {
        fs::create_directories(path / "lib");
    }
    ~folder()
    {
        fs::remove_all(path);
    }
};

// The numbers of the report's "geometry", or none for null.
std::vector<double> geometryof(const std::string &report)
{
    std::size_t at = report.find("\"geometry\": ");
    if (at == std::string::npos || report.compare(at + 12, 4, "null") == 0)
        return {};
    std::vector<double> values;
    const char *p = report.c_str() + at + 13;
    for (int k = 0; k < 6; k++) {
        char *end = nullptr;
        values.push_back(std::strtod(p, &end));
        p = end + (*end == ',' ? 2 : 0);
    }
    return values;
}

struct archivecase {
    const char *name;
    std::vector<std::pair<std::string, std::string>> files; // beside the scene, the archive first
    std::vector<double> geometry;                           // worked out by hand; none: not measured
    std::string scene = "";                                 // when not one procedural naming a.rib
};

std::string unit(const std::string &archive = "a.rib")
{
    return "Procedural \"DelayedReadArchive\" [\"" + archive + "\"] [-10 10 -10 10 -10 10]\n";
}

std::string gz(const std::string &text)
{
    return gzipped(text);
}

const std::string square = "Polygon \"P\" [0 0 0  1 0 0  1 1 0  0 1 0]\n";

const archivecase archivecases[] = {
    {"P of a polygon", {{"a.rib", "Polygon \"P\" [0 0 0  1 0 0  1 2 0]\n"}}, {0, 1, 0, 2, 0, 0}},
    // Each point divided by its w of 2.
    {"Pw", {{"a.rib", "Polygon \"Pw\" [2 4 6 2  0 0 0 2  4 0 0 2]\n"}}, {0, 2, 0, 2, 0, 3}},
    // x and y span 0 to 1; z from Pz.
    {"Pz", {{"a.rib", "Patch \"bilinear\" \"Pz\" [0 1 2 3]\n"}}, {0, 1, 0, 1, 0, 3}},
    {"Sphere", {{"a.rib", "Sphere 2 -1 1 360\n"}}, {-2, 2, -2, 2, -1, 1}},
    {"Cylinder", {{"a.rib", "Cylinder 1 0 3 360\n"}}, {-1, 1, -1, 1, 0, 3}},
    {"Cone", {{"a.rib", "Cone 2 1 360\n"}}, {-1, 1, -1, 1, 0, 2}},
    {"Disk", {{"a.rib", "Disk 0.5 2 360\n"}}, {-2, 2, -2, 2, 0.5, 0.5}},
    {"Paraboloid", {{"a.rib", "Paraboloid 1 0 2 360\n"}}, {-1, 1, -1, 1, 0, 2}},
    // Radius the larger of the two points' from the z axis: 2.
    {"Hyperboloid", {{"a.rib", "Hyperboloid 1 0 0  0 2 1  360\n"}}, {-2, 2, -2, 2, 0, 1}},
    {"Torus", {{"a.rib", "Torus 2 0.5 0 360 360\n"}}, {-2.5, 2.5, -2.5, 2.5, -0.5, 0.5}},
    // Half the largest width, 0.4, on every side.
    {"Curves with widths",
     {{"a.rib", "Curves \"linear\" [2] \"nonperiodic\" \"P\" [0 0 0  0 0 1] \"width\" [0.2 0.4]\n"}},
     {-0.2, 0.2, -0.2, 0.2, -0.2, 1.2}},
    // Width 1 when none is given.
    {"Points, default width", {{"a.rib", "Points \"P\" [0 0 0]\n"}}, {-0.5, 0.5, -0.5, 0.5, -0.5, 0.5}},
    {"a displacement bound",
     {{"a.rib", "AttributeBegin\nAttribute \"displacementbound\" \"sphere\" [0.5]\n" + square + "AttributeEnd\n" +
                    "Polygon \"P\" [5 5 5  6 5 5  6 6 5]\n"}},
     {-0.5, 6, -0.5, 6, -0.5, 5}},
    // Rotate 90 about z takes (x y) to (-y x), then Translate 1 0 0.
    {"transformations inside", {{"a.rib", "Translate 1 0 0\nRotate 90 0 0 1\n" + square}}, {0, 1, 0, 1, 0, 0}},
    // The renderer trusts a nested procedural's bound.
    {"a nested procedural",
     {{"a.rib", "Translate 0 0 5\nProcedural \"DelayedReadArchive\" [\"b.rib\"] [0 1 0 1 0 1]\n"}},
     {0, 1, 0, 1, 5, 6}},
    {"a file read in place",
     {{"a.rib", "ReadArchive \"b.rib\"\nTranslate 0 0 2\nReadArchive \"b.rib\"\n"}, {"b.rib", square}},
     {0, 1, 0, 1, 0, 2}},
    {"binary RIB",
     {{"a.rib", encode::definerequest(1, "Polygon") + encode::request(1) + encode::string("P") +
                    encode::floats({0, 0, 0, 1, 0, 0, 1, 2, 0})}},
     {0, 1, 0, 2, 0, 0}},
    {"gzip", {{"a.rib", gz(square)}}, {0, 1, 0, 1, 0, 0}},
    {"a zip member stored",
     {{"g.zip",
       zipwrite::zipfile({zipwrite::stored("x.rib", "Points \"P\" [1 1 1]\n"), zipwrite::stored("a.rib", square)})}},
     {0, 1, 0, 1, 0, 0},
     unit("g.zip!a.rib")},
    {"a zip member deflated",
     {{"g.zip", zipwrite::zipfile({zipwrite::deflated("rib/job/a.rib", square)})}},
     {0, 1, 0, 1, 0, 0},
     unit("g.zip!rib/job/a.rib")},
    {"a search path",
     {{"lib/a.rib", square}},
     {0, 1, 0, 1, 0, 0},
     "Option \"searchpath\" \"archive\" [\"lib:@\"]\n" + unit()},
    // A file that reads itself is read once.
    {"a cycle", {{"a.rib", square + "ReadArchive \"a.rib\"\n"}}, {0, 1, 0, 1, 0, 0}},
    {"a missing archive", {}, {}},
};

class checkarchive : public testing::TestWithParam<archivecase> {};

TEST_P(checkarchive, isMeasured)
{
    const archivecase &c = GetParam();
    folder f;
    for (const auto &[name, bytes] : c.files)
        writefile(f.path / name, bytes);
    writefile(f.path / "scene.rib", c.scene.empty() ? unit() : c.scene);
    programrun run = runprogram(scene({"--check", "--report", "report.json", "scene.rib"}), "", f.path.string());
    std::vector<double> got = geometryof(readfile(f.path / "report.json"));
    ASSERT_EQ(got.size(), c.geometry.size()) << run.err;
    for (std::size_t k = 0; k < got.size(); k++)
        EXPECT_NEAR(got[k], c.geometry[k], 1e-9) << "value " << k << "\n" << run.err;
    EXPECT_EQ(run.status, c.geometry.empty() ? 3 : 0) << run.err;
}

INSTANTIATE_TEST_SUITE_P(archives, checkarchive, testing::ValuesIn(archivecases), casename());

struct verdictcase {
    const char *name;
    std::string archive; // a.rib's text; none: no such file
    std::string bound;
    int status;
    std::string line; // the diagnostic line; none: no line
};

const verdictcase verdictcases[] = {
    {"sound", square, "0 1 0 1 0 0", 0, ""},
    {"clipped", "Polygon \"P\" [-1 0 -1  1 0 -1  1 5.2 1  -1 0 1]\n", "-1 1 0 4 -1 1", 3,
     "scene.rib:1: DelayedReadArchive \"a.rib\": clipped: its geometry reaches y = 5.2, above the bound's 4 "
     "(by 30% of its height)\n"},
    {"clipped below", square, "0.5 1 0 1 0 0", 3,
     "scene.rib:1: DelayedReadArchive \"a.rib\": clipped: its geometry reaches x = 0, below the bound's 0.5 "
     "(by 100% of its width)\n"},
    // 2 x 2 x 2 over the square, 1 x 1 thick a hundredth of 2: 400.
    {"loose", square, "-0.5 1.5 -0.5 1.5 -1 1", 0,
     "scene.rib:1: DelayedReadArchive \"a.rib\": loose: its bound is 400 times the volume of its geometry\n"},
    {"noarchive", "", "0 1 0 1 0 0", 3,
     "scene.rib:1: DelayedReadArchive \"a.rib\": noarchive: no such file where archives are looked for\n"},
    {"empty", "# nothing\n", "0 1 0 1 0 0", 0,
     "scene.rib:1: DelayedReadArchive \"a.rib\": empty: its archive holds no geometry\n"},
    {"notmeasured", "Blobby 1 [1001 0] [1 0 0 0  0 1 0 0  0 0 1 0  0 0 0 1] [\"\"]\n", "0 1 0 1 0 0", 0,
     "scene.rib:1: DelayedReadArchive \"a.rib\": notmeasured: its archive holds Blobby, whose extent is not "
     "measured\n"},
    {"inverted", square, "1 0 0 1 0 0", 3,
     "scene.rib:1: DelayedReadArchive \"a.rib\": inverted: its bound's x runs from 1 down to 0\n"},
};

class checkverdict : public testing::TestWithParam<verdictcase> {};

TEST_P(checkverdict, isSaidAndSetsTheStatus)
{
    const verdictcase &c = GetParam();
    folder f;
    if (!c.archive.empty())
        writefile(f.path / "a.rib", c.archive);
    writefile(f.path / "scene.rib", "Procedural \"DelayedReadArchive\" [\"a.rib\"] [" + c.bound + "]\n");
    programrun run = runprogram(scene({"--check", "scene.rib"}), "", f.path.string());
    EXPECT_EQ(run.status, c.status);
    std::string summary = run.err.substr(run.err.find("procbox-scene: "));
    EXPECT_EQ(run.err.substr(0, run.err.size() - summary.size()), text(c.line));
    EXPECT_EQ(summary.rfind("procbox-scene: 1 file, 1 procedural: ", 0), 0u) << summary;
    EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(verdicts, checkverdict, testing::ValuesIn(verdictcases), casename());

// A shot's frames in one run: each archive is measured once, whichever
// frames name it, and the summary counts them all.
TEST(check, measuresEachArchiveOnceAcrossAShot)
{
    folder f;
    writefile(f.path / "a.rib", square);
    writefile(f.path / "b.rib", square);
    std::string frame = unit() + unit() + unit("b.rib");
    writefile(f.path / "shot.0001.rib", frame);
    writefile(f.path / "shot.0002.rib", frame);
    programrun run = runprogram(scene({"--check", "shot.0001.rib", "shot.0002.rib"}), "", f.path.string());
    EXPECT_EQ(run.status, 0) << run.err;
    std::string summary = text("procbox-scene: 2 files, 6 procedurals: 6 loose; 2 archives measured\n");
    ASSERT_GE(run.err.size(), summary.size());
    EXPECT_EQ(run.err.substr(run.err.size() - summary.size()), summary);
    EXPECT_NE(run.err.find(text("shot.0002.rib:3: DelayedReadArchive \"b.rib\": loose: ")), std::string::npos);
}

// A FILE that is missing and one that is a folder are said alike, and
// neither counts as a file checked.
TEST(check, aSceneThatCannotBeReadExitsWith1)
{
    folder f;
    fs::create_directory(f.path / "shots");
    writefile(f.path / "scene.rib", "WorldBegin\nWorldEnd\n");
    programrun run = runprogram(scene({"--check", "missing.rib", "shots", "scene.rib"}), "", f.path.string());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, text("procbox-scene: cannot read missing.rib: No such file or directory\n"
                            "procbox-scene: cannot read shots: it is a folder\n"
                            "procbox-scene: 1 file, 0 procedurals: no verdicts; 0 archives measured\n"));
}

// The README's example: the lines and the picture that this build gives
// of examples/shot.rib.
TEST(check, theExampleShotAsTheReadmeShowsIt)
{
    folder f;
    programrun run = runprogram(scene({"--check", "--preview", (f.path / "shot-check.svg").string(), "shot.rib"}), "",
                                SCENE_EXAMPLES);
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, text(readfile(fs::path(SCENE_EXAMPLES) / "shot-check.txt")));
    EXPECT_TRUE(readfile(f.path / "shot-check.svg") == readfile(fs::path(SCENE_EXAMPLES) / "shot-check.svg"))
        << "examples/shot-check.svg is not what this build draws: make it again with\n"
           "cd examples && ../build/release/procbox-scene --check --preview shot-check.svg shot.rib";
}

} // namespace
