// SPDX-License-Identifier: MIT
// What procbox-scene's pictures, report and messages do with scenes and
// paths made to break them: pictures that would overwrite each other,
// frames with nothing drawn, devices and folders named as the preview,
// instancing that multiplies without end, names that hold line feeds and
// escape sequences, clips past any percentage, full disks, cameras that
// show nothing, motion that does not add up, and names too long to keep.
// Each row a small scene made here, run through the real binary.
#include "casename.h"
#include "program.h"
#include "scenerun.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct folder {
    fs::path path = fs::temp_directory_path() / ("procbox-outputs-" + std::to_string(getpid()));
    folder()
    {
        fs::create_directories(path);
    }
    ~folder()
    {
        fs::remove_all(path);
    }
};

std::string unit(const std::string &archive = "a.rib", const std::string &bound = "0 1 0 1 1 2")
{
    return "Procedural \"DelayedReadArchive\" [\"" + archive + "\"] [" + bound + "]\n";
}

std::string world(const std::string &inside)
{
    return "WorldBegin\n" + inside + "WorldEnd\n";
}

std::string frame(int number, const std::string &inside)
{
    return "FrameBegin " + std::to_string(number) + "\n" + inside + "FrameEnd\n";
}

const std::string square = "Polygon \"P\" [0 0 1  1 0 1  1 1 1  0 1 1]\n";

// Objects that each instance the one before twice, 18 deep: about 800,000
// requests replayed for each instance of the last, which then draws a
// procedural. Three instances reach past the run's budget of 1,000,000.
std::string doubling()
{
    std::string text = "ObjectBegin 1\nTranslate 0 0 0\nObjectEnd\n";
    for (int k = 2; k <= 19; k++)
        text += "ObjectBegin " + std::to_string(k) + "\nObjectInstance " + std::to_string(k - 1) + "\nObjectInstance " +
                std::to_string(k - 1) + "\nObjectEnd\n";
    return text + "ObjectBegin 100\nObjectInstance 19\n" + unit() + "ObjectEnd\n";
}

std::string repeated(const std::string &line, int count)
{
    std::string text;
    for (int k = 0; k < count; k++)
        text += line;
    return text;
}

// A device that takes every write, and one that takes none.
const char *nulldevice()
{
    return windowstext() ? "NUL" : "/dev/null";
}

struct outputcase {
    const char *name;
    std::vector<std::pair<std::string, std::string>> files; // made in the folder, scene.rib among them
    std::vector<std::string> words;                         // procbox-scene's, run in the folder
    int status;
    std::vector<std::string> said;        // in its standard error
    std::vector<std::string> unsaid = {}; // not in it
    // Files there after the run, each with a text it holds (or ""), and
    // files not there.
    std::vector<std::pair<std::string, std::string>> made = {};
    std::vector<std::string> notmade = {};
    long reportlines = -1; // report.json's lines, when counted
    bool posix = false;    // a row for a POSIX device
};

const std::vector<std::string> preview = {"--preview", "v.svg", "scene.rib"};
const std::vector<std::string> report = {"--report", "report.json", "scene.rib"};

const outputcase cases[] = {
    // 7: the whole scene's name, and the frame's number.
    {"a shot's frames named whole",
     {{"a.rib", square}, {"shot.0001.rib", frame(1, world(unit()))}, {"shot.0002.rib", frame(1, world(unit()))}},
     {"--check", "--preview", "v.svg", "shot.0001.rib", "shot.0002.rib"},
     0,
     {"; 2 pictures written"},
     {},
     {{"v.shot.0001.0001.svg", "shot.0001.rib:3 "}, {"v.shot.0002.0001.svg", "shot.0002.rib:3 "}},
     {"v.shot.svg", "v.shot.0001.svg"}},
    {"a frame number met twice",
     {{"scene.rib", frame(1, world(unit())) + frame(1, world(unit()))}},
     preview,
     0,
     {"; 2 pictures written"},
     {},
     {{"v.0001.svg", "scene.rib:3 "}, {"v.0001_2.svg", "scene.rib:8 "}}},
    {"worlds around a frame",
     {{"scene.rib", world(unit()) + frame(1, world(unit())) + world(unit())}},
     preview,
     0,
     {"; 3 pictures written"},
     {},
     {{"v.svg", "scene.rib:2 "}, {"v.0001.svg", "scene.rib:6 "}, {"v_2.svg", "scene.rib:10 "}}},
    // 8: a frame with nothing drawn.
    {"a frame without procedurals",
     {{"scene.rib", frame(1, world(unit())) + frame(2, world("")) + frame(3, "")}},
     preview,
     0,
     {"; 1 picture written"},
     {},
     {{"v.0001.svg", ""}},
     {"v.0002.svg", "v.0003.svg", "v.svg"}},
    // 9: every picture into a device, none beside it; a folder refused.
    {"null device takes all",
     {{"scene.rib", frame(1, world(unit())) + frame(2, world(unit()))}},
     {"--preview", nulldevice(), "scene.rib"},
     0,
     {"; 2 pictures written"},
     {},
     {},
     {std::string(nulldevice()) + ".0001"}},
    {"a full device",
     {{"scene.rib", frame(1, world(unit()))}},
     {"--preview", "/dev/full", "scene.rib"},
     1,
     {"procbox-scene: cannot write the preview: No space left on device"},
     {},
     {},
     {"/dev/full.0001"},
     -1,
     true},
    {"a folder",
     {{"d/scene.rib", ""}, {"scene.rib", frame(1, world(unit()))}},
     {"--preview", "d", "scene.rib"},
     1,
     {"procbox-scene: cannot write d: it is a folder, not the path of a picture"},
     {"boxed"},
     {},
     {"d.0001"}},
    // 10: the budget of replays is the run's.
    {"instancing that doubles",
     {{"scene.rib", world(doubling() + "ObjectInstance 100\nObjectInstance 100\nObjectInstance 100\n")}},
     report,
     0,
     {"past 1000000 requests: the rest is not followed"},
     {},
     {},
     {},
     1},
    // 11: names shown escaped, as the report writes them.
    {"control bytes in a name",
     {{"scene.rib", unit("x\x1b[31m\xc2\x9b\nscene.rib:1: DelayedReadArchive \\\"a.rib\\\": clipped") +
                        "ReadArchive \"q\x1b]0;t\x07.rib\"\n"}},
     {"--check", "scene.rib"},
     3,
     {"scene.rib:1: DelayedReadArchive \"x\\u001b[31m\\u009b\\nscene.rib:1: DelayedReadArchive \\\"a.rib\\\": "
      "clipped\": noarchive: ",
      "procbox-scene: scene.rib:3: ReadArchive \"q\\u001b]0;t\\u0007.rib\": no such file"},
     {"\x1b", "\x07", "\xc2\x9b", "\nscene.rib:1: DelayedReadArchive \"a.rib\": clipped"}},
    // 12: a percentage of any size.
    {"a clip of 1e300 bounds",
     {{"a.rib", "Polygon \"P\" [0 0 0  1e300 0 0  1e300 1 0]\n"}, {"scene.rib", unit("a.rib", "0 1 0 1 0 0")}},
     {"--check", "scene.rib"},
     3,
     {"(by 1e+302% of its width)"},
     {"less than 1%"}},
    {"a clip past any number",
     {{"a.rib", "Polygon \"P\" [0 0 0  1e300 0 0  1e300 1 0]\n"}, {"scene.rib", unit("a.rib", "0 1e-200 0 1 0 0")}},
     {"--check", "scene.rib"},
     3,
     {"(by more than 1e308% of its width)"},
     {"less than 1%"}},
    // 13: the write's own error.
    {"the report on a full disk",
     {{"scene.rib", world(unit())}},
     {"--report", "/dev/full", "scene.rib"},
     1,
     {"procbox-scene: cannot write the report: No space left on device"},
     {},
     {},
     {},
     -1,
     true},
    // 15: cameras that show nothing: a warning, and a note for each
    // procedural.
    {"a fov of 0",
     {{"scene.rib", "Projection \"perspective\" \"fov\" 0\n" + world(unit())}},
     report,
     0,
     {"scene.rib:2: WorldBegin with a camera that shows nothing: Projection's fov of 0 degrees is not between 0 and "
      "180; procedurals in this world get no raster"},
     {},
     {{"report.json", "\"raster\": null, \"geometry\": null, \"verdicts\": [], \"notes\": [\"no raster: the camera "
                      "shows nothing: Projection's fov of 0 degrees is not between 0 and 180\"]"}}},
    {"a screen window of no size",
     {{"scene.rib", "ScreenWindow 0 0 0 0\n" + world(unit())}},
     report,
     0,
     {"WorldBegin with a camera that shows nothing: ScreenWindow 0 0 0 0 has no width or height"},
     {},
     {{"report.json", "\"raster\": null"}}},
    {"a format of no size",
     {{"scene.rib", "Format 0 0 1\n" + world(unit())}},
     report,
     0,
     {"WorldBegin with a camera that shows nothing: Format 0 0 1 has no size"},
     {},
     {{"report.json", "no raster: the camera shows nothing: Format 0 0 1 has no size"}}},
    {"a frame aspect of 0",
     {{"scene.rib", "FrameAspectRatio 0\n" + world(unit())}},
     report,
     0,
     {"WorldBegin with a camera that shows nothing: FrameAspectRatio 0 is not above 0"},
     {},
     {{"report.json", "\"raster\": null"}}},
    {"a singular camera matrix",
     {{"scene.rib", "Scale 1 0 1\n" + world(unit())}},
     report,
     0,
     {"WorldBegin with a camera that shows nothing: the transformation before WorldBegin flattens space"},
     {},
     {{"report.json", "\"raster\": null"}}},
    // Which time a transformation goes with is not known: the first.
    {"motion: 2 times, 1 matrix",
     {{"scene.rib", world("MotionBegin [0 1]\nTranslate 1 0 0\nMotionEnd\n" + unit())}},
     report,
     0,
     {"scene.rib:4: MotionBegin of 2 times held 1 transformation: the first is followed"},
     {},
     {{"report.json", "\"world\": [1, 2, 0, 1, 1, 2]"}}},
    {"motion: 2 times, 3 matrices",
     {{"scene.rib",
       world("MotionBegin [0 1]\nTranslate 1 0 0\nTranslate 2 0 0\nTranslate 4 0 0\nMotionEnd\n" + unit())}},
     report,
     0,
     {"MotionBegin of 2 times held 3 transformations: the first is followed"},
     {},
     {{"report.json", "\"world\": [1, 2, 0, 1, 1, 2]"}}},
    {"budget said past the cap",
     {{"scene.rib", repeated("AttributeEnd\n", 150) + world(doubling() + "ObjectInstance 100\nObjectInstance 100\n")}},
     report,
     0,
     {"more warnings than 100: the rest are not shown", "past 1000000 requests: the rest is not followed"}},
    {"a name longer than is kept",
     {{"scene.rib", unit(std::string(20000, 'a'))}},
     report,
     0,
     {},
     {},
     {{"report.json", "aaa\xE2\x80\xA6\", \"bound\""},
      {"report.json", "its archive's name is longer than is kept: its first 16366 bytes are shown"}}},
};

class outputs : public testing::TestWithParam<outputcase> {};

TEST_P(outputs, holdUp)
{
    const outputcase &c = GetParam();
    if (c.posix && windowstext())
        GTEST_SKIP() << "a POSIX device";
    folder f;
    for (const auto &[name, bytes] : c.files) {
        fs::create_directories((f.path / name).parent_path());
        writefile(f.path / name, bytes);
    }
    programrun run = runprogram(scene(c.words), "", f.path.string());
    EXPECT_EQ(run.status, c.status) << run.err;
    for (const std::string &part : c.said)
        EXPECT_NE(run.err.find(part), std::string::npos) << "not said: " << part << "\nin: " << run.err;
    for (const std::string &part : c.unsaid)
        EXPECT_EQ(run.err.find(part), std::string::npos) << "said: " << part << "\nin: " << run.err;
    for (const auto &[name, part] : c.made) {
        ASSERT_TRUE(fs::exists(f.path / name)) << name << " is not made\n" << run.err;
        EXPECT_NE(readfile(f.path / name).find(part), std::string::npos) << name << " does not hold " << part;
    }
    for (const std::string &name : c.notmade) {
        EXPECT_FALSE(fs::exists(f.path / name)) << name << " is made";
        // Not left beside a device when it is.
        if (fs::path(name).is_absolute() && fs::is_regular_file(name))
            fs::remove(name);
    }
    if (c.reportlines >= 0) {
        std::string lines = readfile(f.path / "report.json");
        EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), c.reportlines);
    }
}

INSTANTIATE_TEST_SUITE_P(rows, outputs, testing::ValuesIn(cases), casename());

} // namespace
