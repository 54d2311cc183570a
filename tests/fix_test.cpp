// SPDX-License-Identifier: MIT
// procbox-scene --fix as its users run it: each verdict mended or left,
// the bound written in its place in ASCII and binary RIB, a second --fix
// that changes nothing, and files written back in place, or left as they
// were when a run fails.
#include "casename.h"
#include "jsonread.h"
#include "program.h"
#include "ribencoder.h"
#include "scenerun.h"
#include "tempfolder.h"
#include "textmode.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace encode;

// Each test makes its own folder under the name fix, so no test sees another's files.
struct folder : tempfolder {
    folder() : tempfolder("fix")
    {}
};

// The unit square at z = 0: a bound that holds it exactly is [0 1 0 1 0 0], the bound the
// "inverted" and "all" cases mend to.
const std::string square = "Polygon \"P\" [0 0 0  1 0 0  1 1 0  0 1 0]\n";
// Its top y, 5.2, lies above the float nearest it, so the least float bound that holds it has
// 5.2000003 there, the next float up; its extent is otherwise x and z from -1 to 1 and y from 0.
const std::string tall = "Polygon \"P\" [-1 0 -1  1 0 -1  1 5.2 1  -1 0 1]\n";
// Its least x, 0.1, lies below the float nearest it.
const std::string tenth = "Polygon \"P\" [0.1 0 0  2 0 0  2 1 0]\n";

// The bound's text goes in exactly as given, so a case can write its numbers in any spelling.
std::string delayed(const std::string &bound, const std::string &archive = "a.rib")
{
    return "Procedural \"DelayedReadArchive\" [\"" + archive + "\"] [" + bound + "]\n";
}

// Procedural2 in binary RIB, its bound an encoded array of floats.
std::string binary2(std::initializer_list<float> bound)
{
    // The filename and the bound travel as a defined request, inline strings, ASCII brackets and
    // an encoded float array, as an exporter would write them.
    return definerequest(2, "Procedural2") + request(2) + string("DelayedReadArchive2") + string("SimpleBound") +
           string("string filename") + "[" + string("a.rib") + "]" + string("float[6] bound") + floats(bound);
}

// The start of each message about a procedural on the first line of scene.rib.
const std::string at1 = "scene.rib:1: DelayedReadArchive \"a.rib\": ";

// One --fix run, with the scene it must write and the messages it must give.
struct fixcase {
    const char *name;
    std::vector<std::string> words; // --fix or --fix=all, and what goes with it
    std::string archive;            // a.rib's text; none: no such file
    std::string scene;
    std::string want;  // the mended scene
    std::string lines; // standard error before the summary
    int status;
};

// A mended bound is reported as "verdict: bound [old] -> [new]", and a left one by its reason
// alone. A loose or huge bound is mended only under --fix=all: under --fix it is reported and
// left. In "clipped keeps room" only the sides that cut the square move: x runs 0.5..3 and becomes
// 0..3, y runs -2..0.5 and becomes -2..1, and z keeps -1..1. Status 3 comes only with a noarchive
// or notmeasured verdict.
const fixcase fixcases[] = {
    {"clipped",
     {"--fix"},
     tall,
     delayed("-1 1 0 4 -1 1"),
     delayed("-1 1 0 5.2000003 -1 1"),
     at1 + "clipped: bound [-1 1 0 4 -1 1] -> [-1 1 0 5.2000003 -1 1]\n",
     0},
    // The room left beside the geometry stays.
    {"clipped keeps room",
     {"--fix"},
     square,
     delayed("0.5 3 -2 0.5 -1 1"),
     delayed("0 3 -2 1 -1 1"),
     at1 + "clipped: bound [0.5 3 -2 0.5 -1 1] -> [0 3 -2 1 -1 1]\n" + at1 +
         "loose: its bound is 600 times the volume of its geometry\n",
     0},
    {"rounds outward",
     {"--fix"},
     tenth,
     delayed("1 2 0 1 0 0"),
     delayed("0.099999994 2 0 1 0 0"),
     at1 + "clipped: bound [1 2 0 1 0 0] -> [0.099999994 2 0 1 0 0]\n",
     0},
    {"inverted",
     {"--fix"},
     square,
     delayed("1 0 0 1 0 0"),
     delayed("0 1 0 1 0 0"),
     at1 + "inverted: bound [1 0 0 1 0 0] -> [0 1 0 1 0 0]\n",
     0},
    {"loose left",
     {"--fix"},
     square,
     delayed("-0.5 1.5 -0.5 1.5 -1 1"),
     delayed("-0.5 1.5 -0.5 1.5 -1 1"),
     at1 + "loose: its bound is 400 times the volume of its geometry\n",
     0},
    {"loose, all",
     {"--fix=all"},
     square,
     delayed("-0.5 1.5 -0.5 1.5 -1 1"),
     delayed("0 1 0 1 0 0"),
     at1 + "loose: bound [-0.5 1.5 -0.5 1.5 -1 1] -> [0 1 0 1 0 0]\n",
     0},
    {"huge, all",
     {"--fix=all"},
     square,
     delayed("-1e6 1e6 -1e6 1e6 -1e6 1e6"),
     delayed("0 1 0 1 0 0"),
     at1 + "huge: bound [-1e+06 1e+06 -1e+06 1e+06 -1e+06 1e+06] -> [0 1 0 1 0 0]\n",
     0},
    {"noarchive left",
     {"--fix"},
     "",
     delayed("1 0 0 1 0 0"),
     delayed("1 0 0 1 0 0"),
     at1 + "inverted: its bound's x runs from 1 down to 0; noarchive: no such file where archives are looked for\n",
     3},
    {"empty left",
     {"--fix"},
     "# nothing\n",
     delayed("0 1 0 1 0 0"),
     delayed("0 1 0 1 0 0"),
     at1 + "empty: its archive holds no geometry\n",
     0},
    {"notmeasured left",
     {"--fix"},
     "Blobby 1 [1001 0] [1 0 0 0  0 1 0 0  0 0 1 0  0 0 0 1] [\"\"]\n" + square,
     delayed("0 0.5 0 1 0 0"),
     delayed("0 0.5 0 1 0 0"),
     at1 + "clipped: its geometry reaches x = 1, above the bound's 0.5 (by 100% of its width); notmeasured: its "
           "archive holds Blobby, whose extent is not measured\n",
     3},
    {"CR LF kept",
     {"--fix"},
     tall,
     "Sphere 1 -1 1 360\r\nProcedural \"DelayedReadArchive\" [\"a.rib\"]\r\n[-1 1 0 4 -1 1]\r\n",
     "Sphere 1 -1 1 360\r\nProcedural \"DelayedReadArchive\" [\"a.rib\"]\r\n[-1 1 0 5.2000003 -1 1]\r\n",
     "scene.rib:2: DelayedReadArchive \"a.rib\": clipped: bound [-1 1 0 4 -1 1] -> [-1 1 0 5.2000003 -1 1]\n",
     0},
    {"Procedural2",
     {"--fix"},
     tall,
     "Procedural2 \"DelayedReadArchive2\" \"SimpleBound\" \"string filename\" [\"a.rib\"]\n"
     "  \"float[6] bound\" [-1 1 0 4 -1 1] # kept\n",
     "Procedural2 \"DelayedReadArchive2\" \"SimpleBound\" \"string filename\" [\"a.rib\"]\n"
     "  \"float[6] bound\" [-1 1 0 5.2000003 -1 1] # kept\n",
     "scene.rib:1: DelayedReadArchive2 \"a.rib\": clipped: bound [-1 1 0 4 -1 1] -> [-1 1 0 5.2000003 -1 1]\n",
     0},
    {"line shared, broken",
     {"--fix"},
     tall,
     "Sphere 1 -1 1 360 Procedural \"DelayedReadArchive\" [\"a.rib\"] [ -1\n 1 # c\n 0 4 -1 1 ] Sphere 1 -1 1 360\n",
     "Sphere 1 -1 1 360 Procedural \"DelayedReadArchive\" [\"a.rib\"] [ -1 1 0 5.2000003 -1 1 ] Sphere 1 -1 1 360\n",
     at1 + "clipped: bound [-1 1 0 4 -1 1] -> [-1 1 0 5.2000003 -1 1]\n",
     0},
    {"binary array",
     {"--fix"},
     tall,
     binary2({-1, 1, 0, 4, -1, 1}) + "\n",
     binary2({-1, 1, 0, 5.2000003F, -1, 1}) + "\n",
     "scene.rib:1: DelayedReadArchive2 \"a.rib\": clipped: bound [-1 1 0 4 -1 1] -> [-1 1 0 5.2000003 -1 1]\n",
     0},
    {"binary numbers",
     {"--fix"},
     tall,
     "Procedural \"DelayedReadArchive\" [\"a.rib\"] [" + integer(-1) + integer(1) + float32(0) + "4" + integer(-1) +
         " 1]\n",
     "Procedural \"DelayedReadArchive\" [\"a.rib\"] [" + float32(-1) + float32(1) + float32(0) + float32(5.2000003F) +
         float32(-1) + float32(1) + "]\n",
     at1 + "clipped: bound [-1 1 0 4 -1 1] -> [-1 1 0 5.2000003 -1 1]\n",
     0},
    // Mended where its bytes stand, once, whatever its instances.
    {"in an object",
     {"--fix"},
     square,
     "ObjectBegin 1\n" + delayed("1 0 0 1 0 0") + "ObjectEnd\nObjectInstance 1\nObjectInstance 1\n",
     "ObjectBegin 1\n" + delayed("0 1 0 1 0 0") + "ObjectEnd\nObjectInstance 1\nObjectInstance 1\n",
     "scene.rib:2: DelayedReadArchive \"a.rib\": inverted: bound [1 0 0 1 0 0] -> [0 1 0 1 0 0]\n",
     0},
    {"in a branch skipped",
     {"--fix"},
     square,
     "IfBegin \"false\"\n" + delayed("1 0 0 1 0 0") + "IfEnd\n",
     "IfBegin \"false\"\n" + delayed("1 0 0 1 0 0") + "IfEnd\n",
     "",
     0},
    {"sound", {"--fix=all"}, square, delayed("0 1 0 1 0 0"), delayed("0 1 0 1 0 0"), "", 0},
};

class fixscene : public testing::TestWithParam<fixcase> {};

TEST_P(fixscene, isMendedOnceAndForAll)
{
    const fixcase &c = GetParam();
    folder f;
    // An empty archive text leaves a.rib unwritten, which is how the noarchive case is made.
    if (!c.archive.empty())
        writefile(f.path / "a.rib", c.archive);
    writefile(f.path / "scene.rib", c.scene);
    std::vector<std::string> words = c.words;
    // The scene's name goes after the case's words, as the program's FILE.
    words.push_back("scene.rib");
    programrun run = runprogram(scene(words), "", f.path.string());
    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE(run.out == c.want) << run.out;
    // Everything before the summary is the per-procedural lines that the case lists; the summary
    // itself differs between the runs and is checked only on the second.
    std::string::size_type summary = run.err.find("procbox-scene: ");
    ASSERT_NE(summary, std::string::npos) << run.err;
    EXPECT_EQ(run.err.substr(0, summary), text(c.lines));
    // Its own output mended again: nothing changes, and nothing is said
    // mended.
    writefile(f.path / "scene.rib", run.out);
    programrun again = runprogram(scene(words), "", f.path.string());
    EXPECT_EQ(again.status, c.status);
    EXPECT_TRUE(again.out == c.want) << again.out;
    // A mended scene must need no more mending: the same status, the same bytes, and a count of
    // zero.
    EXPECT_NE(again.err.find("procbox-scene: 0 bounds mended"), std::string::npos) << again.err;
}

INSTANTIATE_TEST_SUITE_P(verdicts, fixscene, testing::ValuesIn(fixcases), casename());

// The files of a folder, with what each holds.
std::vector<std::pair<std::string, std::string>> filesin(const fs::path &path)
{
    std::vector<std::pair<std::string, std::string>> files;
    for (const fs::directory_entry &e : fs::directory_iterator(path))
        files.emplace_back(e.path().filename().string(), readfile(e.path()));
    // Sorted by name, so two listings of the same folder compare equal whatever order the
    // directory gives.
    std::sort(files.begin(), files.end());
    return files;
}

// Several FILEs, one gzip-compressed, one sound: each mended one written
// back with its permissions, gzip again; the sound one not written at all.
TEST(fix, writesSeveralFilesInPlace)
{
    folder f;
    // one.rib is clipped at the top of y, two.rib.gz is inverted in x with its y raised too, and
    // sound.rib's y of 6 already holds 5.2, so it needs nothing.
    writefile(f.path / "a.rib", tall);
    writefile(f.path / "one.rib", delayed("-1 1 0 4 -1 1"));
    writefile(f.path / "two.rib.gz", gzipped("Sphere 1 -1 1 360\n" + delayed("1 -1 0 4 -1 1")));
    writefile(f.path / "sound.rib", delayed("-1 1 0 6 -1 1"));
    // Set apart from the default mode, so the check below shows the mode was carried over to the
    // rewritten file.
    chmod((f.path / "one.rib").c_str(), 0640);
    struct stat before {};
    // The same inode after the run shows that sound.rib was not replaced by a new file.
    stat((f.path / "sound.rib").c_str(), &before);
    programrun run =
        runprogram(scene({"--fix", "--in-place", "one.rib", "two.rib.gz", "sound.rib"}), "", f.path.string());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(readfile(f.path / "one.rib"), delayed("-1 1 0 5.2000003 -1 1"));
    std::string two = readfile(f.path / "two.rib.gz");
    // A rewritten .gz file must still start with gzip's two magic bytes; 16 + MAX_WBITS tells zlib
    // to expect the gzip wrapper when inflating it.
    EXPECT_EQ(two.substr(0, 2), "\x1f\x8b");
    EXPECT_EQ(inflatewith(two, 16 + MAX_WBITS), "Sphere 1 -1 1 360\n" + delayed("-1 1 0 5.2000003 -1 1"));
    struct stat one {};
    stat((f.path / "one.rib").c_str(), &one);
    // Windows keeps no permission bits.
    if (!windowstext()) {
        EXPECT_EQ(one.st_mode & 0777, 0640u);
    }
    struct stat after {};
    stat((f.path / "sound.rib").c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino);
    // The three FILEs and a.rib alone: any temporary left behind would be a fifth.
    EXPECT_EQ(filesin(f.path).size(), 4u) << "no temporary file is left";
    EXPECT_NE(run.err.find("procbox-scene: 2 bounds mended (1 inverted, 1 clipped), 0 left; 3 files, 3 procedurals"),
              std::string::npos)
        << run.err;
}

// A run that fails half way, at a file that cannot be read on, leaves
// every FILE as it was, the one mended before it too, and no temporary.
TEST(fix, aFailureHalfWayLeavesEveryFile)
{
    // cut.rib fails part way, after a procedural that --fix would mend; missing.rib is never
    // written. Either way, one.rib comes before it on the command line.
    for (const char *last : {"cut.rib", "missing.rib"}) {
        folder f;
        writefile(f.path / "a.rib", tall);
        writefile(f.path / "one.rib", delayed("-1 1 0 4 -1 1"));
        writefile(f.path / "cut.rib", delayed("-1 1 0 4 -1 1") + "\xCB\x05");
        // The snapshot holds names and contents, so a changed file or a leftover temporary both
        // show up.
        std::vector<std::pair<std::string, std::string>> before = filesin(f.path);
        programrun run = runprogram(scene({"--fix", "--in-place", "one.rib", last}), "", f.path.string());
        EXPECT_EQ(run.status, 1) << last;
        EXPECT_EQ(filesin(f.path), before) << last << ": " << run.err;
    }
}

struct usagecase {
    const char *name;
    std::vector<std::string> words;
    int status;
    std::string said; // the start of standard error's first line
};

// Usage mistakes exit with 2 and an unreadable file with 1; the status 0 and 3 rows run a real
// scene.
const usagecase usages[] = {
    {"in place of stdin",
     {"--fix", "--in-place", "-"},
     2,
     "procbox-scene: --in-place cannot write standard input back"},
    {"in place without fix", {"--in-place", "scene.rib"}, 2, "procbox-scene: --in-place goes with --fix"},
    {"two files to stdout",
     {"--fix", "scene.rib", "scene.rib"},
     2,
     "procbox-scene: --fix writes one FILE to standard output"},
    {"fix of a wrong value", {"--fix=some", "scene.rib"}, 2, "procbox-scene: --fix takes no value but all"},
    {"no such file", {"--fix", "none.rib"}, 1, "procbox-scene: cannot read none.rib"},
    {"clipped mended", {"--fix", "scene.rib"}, 0, at1 + "clipped: bound"},
    {"noarchive left", {"--fix", "--searchpath", "lib", "scene.rib"}, 3, at1 + "noarchive:"},
};

class fixusage : public testing::TestWithParam<usagecase> {};

TEST_P(fixusage, exitsWithItsStatus)
{
    const usagecase &c = GetParam();
    folder f;
    fs::create_directories(f.path / "lib");
    writefile(f.path / "lib" / "b.rib", tall);
    writefile(f.path / "scene.rib", delayed("-1 1 0 4 -1 1", "b.rib"));
    writefile(f.path / "b.rib", tall);
    std::string wanted = c.said;
    // For the status 0 and 3 rows the scene is rewritten. For 3 it names a.rib, which is then
    // removed, so --searchpath lib finds nothing: lib holds only b.rib.
    if (c.status == 3 || c.status == 0) {
        writefile(f.path / "scene.rib", delayed("-1 1 0 4 -1 1", c.status == 3 ? "a.rib" : "b.rib"));
        writefile(f.path / "a.rib", tall);
    }
    if (c.status == 3)
        fs::remove(f.path / "a.rib");
    programrun run = runprogram(scene(c.words), "", f.path.string());
    EXPECT_EQ(run.status, c.status) << run.err;
    // The 0 row's message names b.rib, which this scene refers to, in place of the a.rib in its
    // table entry.
    if (c.status == 0)
        wanted = "scene.rib:1: DelayedReadArchive \"b.rib\": clipped: bound";
    // rfind from position 0 tests only whether standard error starts with the wanted text.
    EXPECT_EQ(run.err.rfind(text(wanted), 0), 0u) << run.err;
}

INSTANTIATE_TEST_SUITE_P(statuses, fixusage, testing::ValuesIn(usages), casename());

// Standard input mended to standard output, and the report's "fixed".
TEST(fix, standardInputWithItsReport)
{
    folder f;
    writefile(f.path / "a.rib", tall);
    // "-" reads the scene from standard input; its second procedural already holds the geometry
    // and is left.
    programrun run = runprogram(scene({"--fix", "--report", "r.json", "-"}),
                                delayed("-1 1 0 4 -1 1") + delayed("-1 1 0 6 -1 1"), f.path.string());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, delayed("-1 1 0 5.2000003 -1 1") + delayed("-1 1 0 6 -1 1"));
    std::string report = readfile(f.path / "r.json");
    // The report has one line per procedural: "fixed" holds the mended bound for the first and is
    // null for the one left.
    std::vector<jsonvalue> lines = readreport(report);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(member(lines[0], "fixed").kind, jsonkind::array);
    EXPECT_NE(report.find("\"fixed\": [-1, 1, 0, 5.2000003, -1, 1]"), std::string::npos) << report;
    EXPECT_EQ(member(lines[1], "fixed").kind, jsonkind::null);
}

// A procedural in a file that the scene reads in place is in that file,
// which needs its own --fix: the scene is left, and a note says so.
TEST(fix, aFileReadInPlaceNeedsItsOwn)
{
    folder f;
    writefile(f.path / "a.rib", tall);
    writefile(f.path / "inner.rib", delayed("-1 1 0 4 -1 1"));
    std::string outer = "ReadArchive \"inner.rib\"\n";
    writefile(f.path / "scene.rib", outer);
    // The procedural stands in inner.rib, so the scene is written out unchanged and the run exits
    // with 3, counting that bound as left elsewhere.
    programrun run = runprogram(scene({"--fix", "scene.rib"}), "", f.path.string());
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, outer);
    EXPECT_NE(run.err.find(text("inner.rib:1: note: it stands in a file read in place: that file needs its own --fix")),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("1 left (1 elsewhere)"), std::string::npos) << run.err;
}

// A number's text drawn over many magnitudes, in the forms files write.
std::string randomnumber(std::mt19937 *rng)
{
    // below(n) draws a whole number from 0 to n - 1. v lies in (-1, 1) scaled by 10 to a power
    // from -20 to 19.
    auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(*rng); };
    double v = std::uniform_real_distribution<double>(-1, 1)(*rng) * std::pow(10.0, below(40) - 20);
    char text[64];
    static const char *const forms[] = {"%g", "%.9g", "%.17g", "%e", "%.3f", "%+.1f"};
    // One time in eight the number is a tenth from -1.0 to 1.0 in place of v. %.3f of a tiny v
    // gives 0.000 or -0.000, and %+.1f writes a leading plus.
    std::snprintf(text, sizeof text, forms[below(6)], below(8) == 0 ? 0.1 * (below(21) - 10) : v);
    return text;
}

// For random archives and scenes, ASCII and binary, Procedural and
// Procedural2: --check of what --fix writes finds no clipped or inverted
// bound on any measured procedural, and --fix of it changes nothing.
TEST(fixproperty, mendedBoundsHoldTheirGeometry)
{
    // A fixed seed, so every run draws the same scenes and a failure can be repeated.
    std::mt19937 rng(2028);
    auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    // Each of the 24 rounds writes three archives, a0.rib to a2.rib, each one Polygon of one to
    // six points.
    for (int round = 0; round < 24; round++) {
        folder f;
        for (int a = 0; a < 3; a++) {
            std::string positions;
            for (int k = 0; k < 3 * (1 + below(6)); k++)
                positions += randomnumber(&rng) + " ";
            writefile(f.path / ("a" + std::to_string(a) + ".rib"), "Polygon \"P\" [" + positions + "]\n");
        }
        std::string text;
        // One to six procedurals: one third are binary Procedural2, half of the rest are ASCII
        // Procedural2, and the others are Procedural.
        int count = 1 + below(6);
        for (int k = 0; k < count; k++) {
            std::string archive = "a" + std::to_string(below(3)) + ".rib";
            std::vector<float> b;
            std::string words;
            for (int v = 0; v < 6; v++) {
                std::string n = randomnumber(&rng);
                words += (v == 0 ? "" : " ") + n;
                // std::stof gives the float that the binary array carries for the same text, so
                // each of the three forms holds the same bound.
                b.push_back(std::stof(n));
            }
            if (below(3) == 0)
                text += definerequest(2, "Procedural2") + request(2) + string("DelayedReadArchive2") +
                        string("SimpleBound") + string("string filename") + "[" + string(archive) + "]" +
                        string("float[6] bound") + floats({b[0], b[1], b[2], b[3], b[4], b[5]}) + "\n";
            else if (below(2) == 0)
                text += "Procedural2 \"DelayedReadArchive2\" \"SimpleBound\" \"string filename\" [\"" + archive +
                        "\"] \"float[6] bound\" [" + words + "]\n";
            else
                text += delayed(words, archive);
        }
        writefile(f.path / "scene.rib", text);
        bool all = below(2) == 0;
        const char *mode = all ? "--fix=all" : "--fix";
        programrun fixed = runprogram(scene({mode, "scene.rib"}), "", f.path.string());
        // Either status is accepted, since a random scene may leave some verdicts unmended.
        ASSERT_TRUE(fixed.status == 0 || fixed.status == 3) << fixed.err;
        writefile(f.path / "fixed.rib", fixed.out);
        programrun check = runprogram(scene({"--check", "--report", "r.json", "fixed.rib"}), "", f.path.string());
        for (const jsonvalue &line : readreport(readfile(f.path / "r.json"))) {
            // A procedural with no measured geometry has nothing its bound must hold, so its
            // verdicts are not checked.
            if (member(line, "geometry").kind == jsonkind::null)
                continue;
            for (const jsonvalue &v : member(line, "verdicts").items) {
                EXPECT_NE(v.text, "clipped") << text << check.err;
                EXPECT_NE(v.text, "inverted") << text << check.err;
            }
        }
        // The same mode on the mended file must write back exactly its bytes.
        programrun again = runprogram(scene({mode, "fixed.rib"}), "", f.path.string());
        EXPECT_TRUE(again.out == fixed.out) << text;
    }
}

// A request longer than the hold goes out as it is read, its bound left,
// with a note; the request after it is mended.
TEST(fix, aRequestPastTheHoldIsLeft)
{
    folder f;
    writefile(f.path / "a.rib", tall);
    // The 1,100,000-byte string makes this request longer than the 1 MiB that is held, so its
    // clipped bound cannot be rewritten.
    std::string longest = "Procedural2 \"DelayedReadArchive2\" \"SimpleBound\" \"string filename\" [\"a.rib\"] "
                          "\"float[6] bound\" [-1 1 0 4 -1 1] \"string data\" [\"" +
                          std::string(1100000, 'x') + "\"]\n";
    writefile(f.path / "scene.rib", longest + delayed("-1 1 0 4 -1 1"));
    programrun run = runprogram(scene({"--fix", "scene.rib"}), "", f.path.string());
    EXPECT_EQ(run.status, 3);
    // The long request is copied byte for byte, while the short one after it is still mended;
    // status 3 comes from the bound left as toolong.
    EXPECT_TRUE(run.out == longest + delayed("-1 1 0 5.2000003 -1 1"));
    EXPECT_NE(run.err.find(text("scene.rib:1: note: its request is longer than 1 MiB, which is not held")),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("1 bound mended (1 clipped), 1 left (1 toolong)"), std::string::npos) << run.err;
}

// The README's example: the shot mended, and what it says.
TEST(fix, theExampleShotAsTheReadmeShowsIt)
{
    // shot.rib is run in the examples folder, and stdout and stderr are compared with the files
    // kept there, so a change in what --fix writes shows up here.
    programrun run = runprogram(scene({"--fix", "shot.rib"}), "", SCENE_EXAMPLES);
    EXPECT_EQ(run.status, 3);
    EXPECT_TRUE(run.out == readfile(fs::path(SCENE_EXAMPLES) / "shot-fixed.rib"))
        << "examples/shot-fixed.rib is not what this build writes: make it again with\n"
           "cd examples && ../build/release/procbox-scene --fix shot.rib > shot-fixed.rib";
    EXPECT_EQ(run.err, text(readfile(fs::path(SCENE_EXAMPLES) / "shot-fixed.txt")));
}

} // namespace
