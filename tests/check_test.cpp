// SPDX-License-Identifier: MIT
// procbox-scene --check as its users run it: archives of one primitive
// each, their geometry's bound worked out by hand, measured through the
// real binary; and each verdict end to end, with its line and its exit
// status.
#include "archives.h"
#include "casename.h"
#include "program.h"
#include "ribencoder.h"
#include "scenerun.h"
#include "zipwriter.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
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
    // The renderer never reads a branch that IfBegin skips.
    {"a branch IfBegin skips",
     {{"a.rib", "IfBegin \"false\"\nPoints \"P\" [9 9 9]\nElse\n" + square + "IfEnd\n"}},
     {0, 1, 0, 1, 0, 0}},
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
    // A part of no width says nothing: the distance itself.
    {"clipped, no width", square, "0.5 0.5 0 1 0 0", 3,
     "scene.rib:1: DelayedReadArchive \"a.rib\": clipped: its geometry reaches x = 1, above the bound's 0.5 "
     "(by 0.5, where the bound has no width)\n"},
    // Bounds written as xmin ymin zmin xmax ymax zmax, which hold the
    // geometry in the order a bound is read.
    {"clipped, hinted", "Polygon \"P\" [0 0 0  2 0 0  2 3 4]\n", "0 0 0 2 3 4", 3,
     "scene.rib:1: DelayedReadArchive \"a.rib\": clipped: its geometry reaches x = 2, above the bound's 0 "
     "(by 2, where the bound has no width)\n"
     "scene.rib:1: note: did you mean [0 2 0 3 0 4]? the bound holds its geometry when its numbers are taken as "
     "xmin ymin zmin xmax ymax zmax\n"},
    {"inverted, hinted", "Polygon \"P\" [-1 0 -1  1 0 -1  1 5.25 1]\n", "-1 0 -1 1 5.25 1", 3,
     "scene.rib:1: DelayedReadArchive \"a.rib\": inverted: its bound's z runs from 5.25 down to 1\n"
     "scene.rib:1: note: did you mean [-1 1 0 5.25 -1 1]? the bound holds its geometry when its numbers are taken "
     "as xmin ymin zmin xmax ymax zmax\n"},
    // No hint where the other order does not hold the geometry either.
    {"clipped, no hint", "Polygon \"P\" [0 0 0  2 0 0  2 3 4]\n", "0 0 0 1 3 4", 3,
     "scene.rib:1: DelayedReadArchive \"a.rib\": clipped: its geometry reaches x = 2, above the bound's 0 "
     "(by 2, where the bound has no width)\n"},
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

// gzip data made by hand, its text in one stored block, so that where the
// file is cut is where its text is cut, whatever zlib's deflate makes.
std::string gzipstored(const std::string &text, std::uint32_t crcflip = 0)
{
    return std::string("\x1F\x8B\x08\0\0\0\0\0\0\x03", 10) + zipwrite::storedblock(text, true) +
           zipwrite::le(zipwrite::crc(text) ^ crcflip, 4) + zipwrite::le(text.size(), 4);
}

// Geometry that no measure may miss: far out of every bound here.
const std::string far = "Polygon \"P\" [100 100 100  101 100 100  101 101 100]\n";

std::string after(const std::string &before, const char *unpacked = "")
{
    return "(at byte offset " + std::to_string(before.size()) + unpacked + ")";
}

std::string crcwords(const std::string &data, std::uint32_t flip)
{
    char words[100];
    std::snprintf(words, sizeof words, "its CRC-32 is %08x, not the %08x its directory records", zipwrite::crc(data),
                  zipwrite::crc(data) ^ flip);
    return words;
}

// What stands at the archive's name, when it is not a file.
enum standing { afile, afolder, apipe };

// An archive that is no file to read, or that cannot be read to its end:
// noarchive, with why, and exit 3, also with --quiet; what was read before
// the damage is no measure.
struct unreadablecase {
    const char *name;
    std::vector<std::pair<std::string, std::string>> files; // beside the scene
    std::string archive;                                    // as the procedural names it
    std::string why;                                        // after "noarchive: "
    standing stands = afile;                                // what stands at the archive's name
};

const unreadablecase unreadables[] = {
    {"gzip cut short",
     {{"a.rib.gz", gzipstored(square + far).substr(0, 10 + 5 + square.size())}},
     "a.rib.gz",
     "cannot be read: its gzip data is cut short " + after(square, " of its unpacked text")},
    {"gzip with a bad checksum",
     {{"a.rib.gz", gzipstored(square, 1)}},
     "a.rib.gz",
     "cannot be read: its gzip data is damaged (incorrect data check) " + after(square, " of its unpacked text")},
    {"a reserved binary code",
     {{"a.rib", square + encode::byte(0xA7) + far}},
     "a.rib",
     "cannot be read: reserved code 0xA7 " + after(square)},
    {"a binary token cut off",
     {{"a.rib", square + encode::byte(0xA4) + "\x40"}},
     "a.rib",
     "cannot be read: a 32-bit float cut off by the end of the input " + after(square)},
    {"zip member past its size",
     {{"g.zip", zipwrite::zipfile(
                    {zipwrite::packedas(zipwrite::deflated("a.rib", square), zipwrite::rawdeflate(square + far))})}},
     "g.zip!a.rib",
     "cannot be read: it holds " + std::to_string((square + far).size()) + " bytes, not the " +
         std::to_string(square.size()) + " its directory records " + after(square + far)},
    {"zip member, bad CRC-32",
     {{"g.zip", zipwrite::zipfile({zipwrite::withcrcflip(zipwrite::stored("a.rib", square), 4)})}},
     "g.zip!a.rib",
     "cannot be read: " + crcwords(square, 4) + " " + after(square)},
    {"a file it reads in place",
     {{"a.rib", "ReadArchive \"b.rib\"\n" + square}, {"b.rib", square + encode::byte(0xA7)}},
     "a.rib",
     "cannot be read: b.rib, read in place: reserved code 0xA7 " + after(square)},
    {"a folder", {}, "a.rib", "it is a folder, not a file", afolder},
    {"a folder for a zip file", {}, "g.zip!a.rib", "it is a folder, not a file", afolder},
    {"a pipe", {}, "a.rib", "it is not a regular file: a pipe or a device is not read", apipe},
    {"a device", {}, "/dev/null", "it is not a regular file: a pipe or a device is not read"},
};

class checkunreadable : public testing::TestWithParam<unreadablecase> {};

TEST_P(checkunreadable, isNoarchive)
{
    const unreadablecase &c = GetParam();
    if (windowstext() && (c.stands == apipe || c.archive[0] == '/'))
        GTEST_SKIP() << "a pipe or a device, which Wine does not show as one";
    folder f;
    for (const auto &[name, bytes] : c.files)
        writefile(f.path / name, bytes);
    fs::path standing = f.path / c.archive.substr(0, c.archive.find('!'));
    if (c.stands == afolder)
        fs::create_directories(standing);
    if (c.stands == apipe) {
        ASSERT_EQ(mkfifo(standing.c_str(), 0600), 0);
    }
    writefile(f.path / "scene.rib", unit(c.archive));
    programrun run =
        runprogram(scene({"--check", "--quiet", "--report", "report.json", "scene.rib"}), "", f.path.string());
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, text("scene.rib:1: DelayedReadArchive \"" + c.archive + "\": noarchive: " + c.why + "\n"));
    EXPECT_TRUE(geometryof(readfile(f.path / "report.json")).empty()) << "what came before the damage is no measure";
}

INSTANTIATE_TEST_SUITE_P(archives, checkunreadable, testing::ValuesIn(unreadables), casename());

// A procedural that cannot be followed is no pass: one under a Skew, and
// one past the 512 KiB that an object's records hold, which has its line
// all the same, once.
TEST(check, aProceduralNotFollowedFailsTheCheck)
{
    folder f;
    writefile(f.path / "a.rib", square);
    std::string objects = "Skew 45 0 1 0 1 0 0\n" + unit() + "Identity\nObjectBegin 1\n";
    for (int k = 0; k < 6000; k++)
        objects += "Translate 0 0 1\n";
    writefile(f.path / "scene.rib", objects + unit() + "ObjectEnd\nObjectInstance 1\nObjectInstance 1\n");
    programrun run = runprogram(scene({"--check", "scene.rib"}), "", f.path.string());
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.err.find("scene.rib:6005: DelayedReadArchive \"a.rib\": notfollowed: its transformation goes "
                           "through an object or inline archive too large to record"),
              std::string::npos)
        << run.err;
    std::string summary = text("procbox-scene: 1 file, 2 procedurals: 2 notfollowed, 2 loose; 1 archive measured\n");
    ASSERT_GE(run.err.size(), summary.size());
    EXPECT_EQ(run.err.substr(run.err.size() - summary.size()), summary);
}

// --check writes nothing to standard output, and runs without one.
TEST(check, runsWithStandardOutputClosed)
{
    if (windowstext())
        GTEST_SKIP() << "a descriptor that Wine is started without";
    folder f;
    writefile(f.path / "a.rib", square);
    writefile(f.path / "scene.rib", "Procedural \"DelayedReadArchive\" [\"a.rib\"] [0 1 0 1 0 0]\n");
    const int source[3] = {closedfd, closedfd, pipetous};
    childprocess child;
    ASSERT_EQ(spawnwords(scene({"--check", "scene.rib"}), source, f.path.c_str(), &child), 0);
    EXPECT_EQ(readtoend(child.fd[2]), "procbox-scene: 1 file, 1 procedural: no verdicts; 1 archive measured\n");
    EXPECT_EQ(exitstatus(static_cast<pid_t>(child.pid)), 0);
}

// Two archives whose keys fall in one slot of the cache, named in turn:
// each is measured once.
TEST(check, archivesOfOneSlotAreEachMeasuredOnce)
{
    folder f;
    std::map<std::uint64_t, std::string> slots;
    std::string first, second;
    // About 80 archives before two share one of the 4,096 slots.
    for (int k = 0; second.empty(); k++) {
        std::string name = "a" + std::to_string(k) + ".rib";
        writefile(f.path / name, square);
        auto [at, added] = slots.emplace(archivekey((f.path / name).string().c_str()) % archiveroom, name);
        if (!added) {
            first = at->second;
            second = name;
        }
    }
    std::string named;
    for (int k = 0; k < 10; k++)
        named += unit(first) + unit(second);
    writefile(f.path / "scene.rib", named);
    programrun run = runprogram(scene({"--check", "scene.rib"}), "", f.path.string());
    EXPECT_EQ(run.status, 0) << run.err;
    std::string summary = text("procbox-scene: 1 file, 20 procedurals: 20 loose; 2 archives measured\n");
    ASSERT_GE(run.err.size(), summary.size());
    EXPECT_EQ(run.err.substr(run.err.size() - summary.size()), summary);
}

// Past 4,096 archives the cache is full: each further archive is measured
// each time it is named, and the run says so once.
TEST(check, pastTheArchiveRoomArchivesAreMeasuredAgain)
{
    folder f;
    std::string names;
    for (int k = 0; k <= archiveroom; k++) {
        std::string name = "a" + std::to_string(k) + ".rib";
        writefile(f.path / name, square);
        names += "Procedural \"DelayedReadArchive\" [\"" + name + "\"] [0 1 0 1 0 0]\n";
    }
    writefile(f.path / "scene.rib", names + names);
    programrun run = runprogram(scene({"--check", "scene.rib"}), "", f.path.string());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, text("procbox-scene: more than 4096 archives in the run: each of the rest is measured each "
                            "time it is named\nprocbox-scene: 1 file, 8194 procedurals: no verdicts; 4098 archives "
                            "measured\n"));
}

// The members of a zip file too large for the index of zip directories
// are found all the same, by a walk of its directory, which is said once.
TEST(check, aZipTooLargeForTheIndexIsWalked)
{
    folder f;
    std::vector<zipwrite::member> members;
    for (int k = 0; k < 70000; k++)
        members.push_back(zipwrite::stored("m" + std::to_string(k), k == 69999 ? square : ""));
    writefile(f.path / "g.zip", zipwrite::zipfile(members, "", true));
    writefile(f.path / "scene.rib", unit("g.zip!m69999") + unit("g.zip!m0") + unit("g.zip!m69999"));
    programrun run = runprogram(scene({"--check", "--report", "report.json", "scene.rib"}), "", f.path.string());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.rfind(text("procbox-scene: g.zip: its directory is too large to index: each member is looked "
                                 "for through the whole of it\n"),
                            0),
              0u)
        << run.err;
    std::string summary = text("procbox-scene: 1 file, 3 procedurals: 2 loose, 1 empty; 2 archives measured\n");
    ASSERT_GE(run.err.size(), summary.size());
    EXPECT_EQ(run.err.substr(run.err.size() - summary.size()), summary);
}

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

// A procedural replayed from an inline archive or an object says where
// each replay was read, as a compiler names the files included, so that
// two replays are told apart.
TEST(check, namesWhereEachReplayWasRead)
{
    folder f;
    writefile(f.path / "a.rib", square);
    writefile(f.path / "scene.rib", "ArchiveBegin \"InInlineArchive\"\n"
                                    "ObjectBegin 2\n"
                                    "Procedural \"DelayedReadArchive\" [\"a.rib\"] [0 0.5 0 1 0 0]\n"
                                    "ObjectEnd\n"
                                    "ObjectInstance 2\n"
                                    "ArchiveEnd\n"
                                    "ReadArchive \"InInlineArchive\"\n"
                                    "ObjectBegin \"named\"\nReadArchive \"InInlineArchive\"\nObjectEnd\n"
                                    "ObjectInstance \"named\"\n");
    programrun run = runprogram(scene({"--check", "scene.rib"}), "", f.path.string());
    EXPECT_EQ(run.status, 3);
    std::string clipped = "DelayedReadArchive \"a.rib\": clipped: its geometry reaches x = 1, above the bound's 0.5 "
                          "(by 100% of its width)\n";
    EXPECT_EQ(run.err, text("scene.rib:3: in object 2 instanced at scene.rib:5: in archive \"InInlineArchive\" read "
                            "at scene.rib:7: " +
                            clipped +
                            "scene.rib:3: in object 2 instanced at scene.rib:5: in archive \"InInlineArchive\" read "
                            "at scene.rib:9: in object \"named\" instanced at scene.rib:11: " +
                            clipped + "procbox-scene: 1 file, 2 procedurals: 2 clipped; 1 archive measured\n"));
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

// The README's frame written on another machine, checked from the top of
// the source tree: what it says as it is, and with --define or --dirmap.
TEST(check, theFrameWrittenElsewhereAsTheReadmeShowsIt)
{
    std::string top = (fs::path(SCENE_EXAMPLES) / "..").string();
    programrun run = runprogram(scene({"--check", "examples/elsewhere.rib"}), "", top);
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, text(readfile(fs::path(SCENE_EXAMPLES) / "elsewhere-check.txt")));
    for (const char *words : {"--define=RMSPROJ=examples/", "--dirmap=C:/Users/artist/forest=examples"}) {
        run = runprogram(scene({"--check", words, "examples/elsewhere.rib"}), "", top);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, text("procbox-scene: 1 file, 3 procedurals: no verdicts; 3 archives measured\n"));
    }
}

} // namespace
