// SPDX-License-Identifier: MIT
// A scene written on another machine, checked here: its variables
// (Option "user", the environment, --define), IfBegin and its expressions,
// the archive search path with folders of the machine that wrote it
// (--dirmap), and options that end with their frame. Each row makes its
// scene and archives, and runs the real procbox-scene from a folder of
// its own, as a user checks a shot from elsewhere.
#include "casename.h"
#include "jsonread.h"
#include "program.h"
#include "ribencoder.h"
#include "scenerun.h"
#include "tempfolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

using pairs = std::vector<std::pair<std::string, std::string>>;

// The shot's scene in shot/, a project in proj/, and run/, where
// procbox-scene runs.
struct folder : tempfolder {
    folder() : tempfolder("elsewhere", {"shot/lib", "shot/other", "proj/archives", "run"})
    {}
};

// Variables of the environment for one run.
struct environment {
    pairs set;
    explicit environment(pairs values) : set(std::move(values))
    {
        for (const auto &[name, value] : set)
            setenv(name.c_str(), value.c_str(), 1);
    }
    ~environment()
    {
        for (const auto &[name, value] : set)
            unsetenv(name.c_str());
    }
};

// The scene as an exporter writes it in binary RIB: its strings encoded,
// "searchpath" defined once and referred to by an id past 127, and its
// Option, IfBegin and IfEnd requests defined and referred to by code. Its
// lines stay where they were.
std::string binarystrings(const std::string &text)
{
    using namespace encode;
    const std::string requests[] = {"Option", "IfBegin", "IfEnd"};
    std::string out = definestring(200, "searchpath");
    for (int k = 0; k < 3; k++)
        out += definerequest(k + 1, requests[k]);
    for (std::size_t at = 0; at < text.size();) {
        bool linestart = at == 0 || text[at - 1] == '\n';
        int code = 0;
        for (int k = 0; k < 3 && linestart; k++)
            if (text.compare(at, requests[k].size() + 1, requests[k] + (k == 2 ? "\n" : " ")) == 0)
                code = k + 1;
        if (code > 0) {
            out += request(code);
            at += requests[code - 1].size();
            continue;
        }
        if (text[at] != '"') {
            out += text[at++];
            continue;
        }
        std::string value;
        for (at++; at < text.size() && text[at] != '"'; at++)
            value += text[at] == '\\' ? text[++at] : text[at];
        at++;
        out += value == "searchpath" ? stringref(200) : string(value);
    }
    return out;
}

const std::string square = "Polygon \"P\" [0 0 0  1 0 0  1 1 0  0 1 0]\n";
const std::string tall = "Polygon \"P\" [0 0 0  1 0 0  1 9 0]\n";

const pairs project = {{"proj/archives/tree.rib", square}, {"proj/archives/rock.rib", square}};

// An exporter's frame: variables turned on, the project folder of the
// machine that wrote it unless the environment gives one, a search path
// of every kind, and archives named through it and through the variable.
const std::string exporterframe =
    "##RenderMan RIB\n"
    "Option \"ribparse\" \"string varsubst\" [\"$\"]\n"
    "IfBegin \"!defined(RMSPROJ_FROM_ENV)\"\n"
    "  Option \"user\" \"string RMSPROJ\" [\"C:/Users/artist/proj/\"]\n"
    "IfEnd\n"
    "Option \"searchpath\" \"string resource\" [\"${RMSPROJ}:@\"]\n"
    "Option \"searchpath\" \"string archive\" [\"${RMSPROJ}:.\"]\n"
    "Option \"searchpath\" \"string display\" [\"${RMSTREE}/lib/plugins:@\"]\n"
    "Option \"searchpath\" \"string shader\" [\"${RMSPROJ}:${RMSTREE}/lib/shaders/:@\"]\n"
    "Option \"searchpath\" \"string texture\" [\"${RMSPROJ}:@\"]\n"
    "Option \"searchpath\" \"string rixplugin\" [\"${RMSTREE}/lib/shaders/:@\"]\n"
    "Option \"searchpath\" \"string dirmap\" [\"\"]\n"
    "Option \"searchpath\" \"string rifilter\" [\"${RMSTREE}/lib/rif/:@\"]\n"
    "Option \"searchpath\" \"string procedural\" [\"${RMSPROJ}:@\"]\n"
    "FrameBegin 1\n"
    "Translate 0 0 5\n"
    "WorldBegin\n"
    "Procedural \"DelayedReadArchive\" [\"archives/tree.rib\"] [0 1 0 1 0 0]\n"
    "Procedural2 \"DelayedReadArchive2\" \"SimpleBound\" \"string filename\" [\"${RMSPROJ}archives/rock.rib\"] "
    "\"float[6] bound\" [0 1 0 1 0 0]\n"
    "WorldEnd\n"
    "FrameEnd\n";

const std::string found = "procbox-scene: 1 file, 2 procedurals: no verdicts; 2 archives measured\n";

struct elsewherecase {
    const char *name;
    std::vector<std::string> words; // before the scene
    pairs env;
    int status;
    std::string err;                   // all of standard error
    std::string scene = exporterframe; // {ROOT} stands for the folder of the run
    pairs files = project;
    const char *from = "run"; // where it runs, the scene at ../shot/scene.rib
};

const std::string nowhere =
    "../shot/scene.rib:18: DelayedReadArchive \"archives/tree.rib\": noarchive: no such file where archives are "
    "looked for\n";

// Frames that each set the search path and a variable, and one after
// them that sets neither.
const std::string framed = "Option \"ribparse\" \"string varsubst\" [\"$\"]\n"
                           "Option \"user\" \"string D\" [\"lib\"]\n"
                           "Option \"searchpath\" \"archive\" [\"../shot/lib\"]\n"
                           "Translate 0 0 5\n"
                           "FrameBegin 1\n"
                           "Option \"user\" \"string D\" [\"other\"]\n"
                           "Option \"searchpath\" \"archive\" [\"../shot/other\"]\n"
                           "WorldBegin\n"
                           "Procedural \"DelayedReadArchive\" [\"a.rib\"] [0 1 0 1 0 0]\n"
                           "Procedural \"DelayedReadArchive\" [\"../shot/${D}/b.rib\"] [0 1 0 1 0 0]\n"
                           "WorldEnd\n"
                           "FrameEnd\n"
                           "FrameBegin 2\n"
                           "WorldBegin\n"
                           "Procedural \"DelayedReadArchive\" [\"a.rib\"] [0 1 0 1 0 0]\n"
                           "Procedural \"DelayedReadArchive\" [\"../shot/${D}/b.rib\"] [0 1 0 1 0 0]\n"
                           "WorldEnd\n"
                           "FrameEnd\n";

std::string procedurals(const std::string &searchpath, const std::vector<std::string> &archives)
{
    std::string text = "Option \"searchpath\" \"archive\" [\"" + searchpath + "\"]\nTranslate 0 0 5\nWorldBegin\n";
    for (const std::string &archive : archives)
        text += "Procedural \"DelayedReadArchive\" [\"" + archive + "\"] [0 1 0 1 0 0]\n";
    return text + "WorldEnd\n";
}

std::string measured(int procedurals, int archives)
{
    return "procbox-scene: 1 file, " + std::to_string(procedurals) +
           (procedurals == 1 ? " procedural" : " procedurals") + ": no verdicts; " + std::to_string(archives) +
           (archives == 1 ? " archive" : " archives") + " measured\n";
}

const elsewherecase elsewherecases[] = {
    // --define wins over Option "user" and over the environment.
    {"define", {"--define", "RMSPROJ=../proj/"}, {{"RMSPROJ", "/nowhere/"}}, 0, found},
    {"dirmap", {"--dirmap", "C:/Users/artist/proj=../proj"}, {}, 0, found},
    {"dirmap c: backslashes", {"--dirmap", "c:\\Users\\artist\\proj\\=../proj/"}, {}, 0, found},
    {"dirmap longest first",
     {"--dirmap", "C:/Users=../nowhere", "--dirmap", "C:/Users/artist/proj=../proj", "--dirmap",
      "C:/Users/artist=../nowhere"},
     {},
     0,
     found},
    // A FROM ends at a folder's end: C:/Users/art is not C:/Users/artist.
    {"dirmap part of a name",
     {"--dirmap", "C:/Users/art=../proj"},
     {},
     3,
     nowhere +
         "../shot/scene.rib:7: note: the archive search path's entry \"${RMSPROJ}\" leads nowhere: there is no "
         "folder C:/Users/artist/proj/\n"
         "../shot/scene.rib:19: DelayedReadArchive2 \"${RMSPROJ}archives/rock.rib\": noarchive: no such file where "
         "archives are looked for\n"
         "procbox-scene: 1 file, 2 procedurals: 2 noarchive; 0 archives measured\n"},
    {"the environment", {}, {{"RMSPROJ_FROM_ENV", "1"}, {"RMSPROJ", "../proj/"}}, 0, found},
    {"a variable that is not set",
     {},
     {{"RMSPROJ_FROM_ENV", "1"}},
     3,
     nowhere +
         "../shot/scene.rib:7: note: the archive search path's entry \"${RMSPROJ}\" leads nowhere: RMSPROJ is not "
         "set\n"
         "../shot/scene.rib:19: DelayedReadArchive2 \"${RMSPROJ}archives/rock.rib\": noarchive: its name's RMSPROJ "
         "is not set (--define RMSPROJ=VALUE sets it)\n"
         "procbox-scene: 1 file, 2 procedurals: 2 noarchive; 0 archives measured\n"},
    {"dirmap to no folder",
     {"--dirmap", "C:/Users/artist/proj=../gone"},
     {},
     3,
     nowhere +
         "../shot/scene.rib:7: note: the archive search path's entry \"${RMSPROJ}\" leads nowhere: there is no "
         "folder ../gone/ (C:/Users/artist/proj/ through --dirmap)\n"
         "../shot/scene.rib:19: DelayedReadArchive2 \"${RMSPROJ}archives/rock.rib\": noarchive: no such file where "
         "archives are looked for\n"
         "procbox-scene: 1 file, 2 procedurals: 2 noarchive; 0 archives measured\n"},
    // An entry that led nowhere is said only when an archive is not found.
    {"nowhere, found anyway",
     {},
     {},
     0,
     measured(1, 1),
     "Option \"ribparse\" \"string varsubst\" [\"$\"]\n" + procedurals("../nowhere:$X:../shot/lib", {"a.rib"}),
     {{"shot/lib/a.rib", square}}},
    // &: and @: then a slash: no drive, of any machine.
    {"& the path before",
     {},
     {},
     0,
     measured(2, 2),
     "Option \"searchpath\" \"archive\" [\"../shot/lib\"]\n" +
         procedurals("&:{ROOT}/proj/archives", {"a.rib", "tree.rib"}),
     {{"shot/lib/a.rib", square}, {"proj/archives/tree.rib", square}}},
    {"@ for the default",
     {"--searchpath", "../shot/lib"},
     {},
     0,
     measured(2, 2),
     procedurals("@:{ROOT}/proj/archives", {"a.rib", "tree.rib"}),
     {{"shot/lib/a.rib", square}, {"proj/archives/tree.rib", square}}},
    // One letter, a colon and a slash are a drive; anything else before a
    // colon is a folder of its own.
    {"a drive, a letter folder",
     {"--dirmap", "C:/Users/artist/proj=../proj"},
     {},
     0,
     measured(2, 2),
     procedurals("C:/Users/artist/proj/archives:x:../shot/lib", {"a.rib", "tree.rib"}),
     {{"shot/lib/a.rib", square}, {"proj/archives/tree.rib", square}}},
    {"absolute name mapped",
     {"--dirmap", "C:\\Users\\artist\\proj=../proj"},
     {},
     0,
     measured(1, 1),
     procedurals("", {"C:\\\\Users\\\\artist\\\\proj\\\\archives\\\\tree.rib"})},
    // The naming file's folder, for a scene named without a slash.
    {"beside a bare name",
     {"--searchpath", "../proj"},
     {},
     0,
     measured(1, 1),
     procedurals("", {"lib/a.rib"}),
     {{"shot/lib/a.rib", square}},
     "shot"},
    // Frame 1's search path and D find the tall archives; frame 2's are
    // those from before frame 1.
    {"frame options end",
     {},
     {},
     3,
     "../shot/scene.rib:9: DelayedReadArchive \"a.rib\": clipped: its geometry reaches y = 9, above the bound's 1 "
     "(by 800% of its height)\n"
     "../shot/scene.rib:10: DelayedReadArchive \"../shot/${D}/b.rib\": clipped: its geometry reaches y = 9, above "
     "the bound's 1 (by 800% of its height)\n"
     "procbox-scene: 1 file, 4 procedurals: 2 clipped; 4 archives measured\n",
     framed,
     {{"shot/lib/a.rib", square}, {"shot/lib/b.rib", square}, {"shot/other/a.rib", tall}, {"shot/other/b.rib", tall}}},
};

class elsewhere : public testing::TestWithParam<elsewherecase> {};

TEST_P(elsewhere, finds)
{
    const elsewherecase &c = GetParam();
    folder f;
    for (const auto &[name, bytes] : c.files)
        writefile(f.path / name, bytes);
    std::string name = std::string(c.from) == "shot" ? "scene.rib" : "../shot/scene.rib";
    environment env(c.env);
    // The scene as an exporter writes it, in binary RIB, says the same.
    std::string written = c.scene;
    for (std::size_t at; (at = written.find("{ROOT}")) != std::string::npos;)
        written.replace(at, 6, f.path.generic_string());
    for (const std::string &scene : {written, binarystrings(written)}) {
        writefile(f.path / "shot/scene.rib", scene);
        std::vector<std::string> words = {"--check"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        words.push_back(name);
        programrun run = runprogram(::scene(words), "", (f.path / c.from).string());
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.err, text(c.err));
    }
}

INSTANTIATE_TEST_SUITE_P(scenes, elsewhere, testing::ValuesIn(elsewherecases), casename());

} // namespace

namespace {

// The archives that the report names, in order: which branches were kept.
std::string kept(const std::string &report)
{
    std::string names;
    for (const jsonvalue &line : readreport(report))
        names += member(line, "archive").text;
    return names;
}

struct expressioncase {
    const char *name;
    std::string expression;
    const char *kept;    // a: the IfBegin's branch, b: the Else's
    std::string warning; // why it cannot be evaluated; none: it can
    std::vector<std::string> words = {};
    pairs env = {};
};

const expressioncase expressioncases[] = {
    {"defined, a user option", "defined(s)", "a", ""},
    {"defined, the environment", "defined(PROCBOX_TEST_SET)", "a", "", {}, {{"PROCBOX_TEST_SET", "1"}}},
    {"defined, a define", "defined(d)", "a", "", {"--define", "d=1"}},
    {"defined, nothing", "defined(nothing)", "b", ""},
    {"defined, user:", "defined(user:s)", "a", ""},
    {"not defined", "!defined(s)", "b", ""},
    {"equal", "$s == 0.5", "a", ""},
    {"not equal", "${s} != 0.5", "b", ""},
    {"less", "$user:s < 1", "a", ""},
    {"less or equal", "${user:s} <= 0.5", "a", ""},
    {"greater", "$s > 0.5", "b", ""},
    {"greater or equal", "$s>=0.5", "a", ""},
    {"a number and a quoted string", "1 + 4 * 7.0 == '29'", "a", ""},
    {"arithmetic in order", "(1 + 4) * 2 - 10 / 5 == 8 && -1 < 0", "a", ""},
    {"a match with a star", "$name =~ 'oak_*'", "a", ""},
    {"a match with a question mark", "$name =~ \\\"oak_0?\\\"", "a", ""},
    {"a match that fails", "$name =~ '*pine*'", "b", ""},
    {"texts compared", "'b' > 'a' && $name != 'oak'", "a", ""},
    {"true", "true", "a", ""},
    {"false", "false", "b", ""},
    {"and before or", "false && false || true", "a", ""},
    {"parentheses", "false && (false || true)", "b", ""},
    {"the frame", "$(Frame) == 7", "a", ""},
    {"a define over Option user", "$s == 2", "a", "", {"--define", "s=2"}},
    {"the environment", "$PROCBOX_TEST_SET == 'yes'", "a", "", {}, {{"PROCBOX_TEST_SET", "yes"}}},
    // What is not evaluated needs no value.
    {"a test not evaluated", "!defined(absent) || $absent > 0", "a", ""},
    {"an exporter's test", "!defined(user:strength) || $user:strength <= 0", "a", ""},
    // What cannot be evaluated is followed as true, and said.
    {"an unknown function", "concat(1)", "a", "an unknown word: concat"},
    {"a variable not set", "$absent > 0", "a", "a variable that is not set: absent"},
    {"user: not the environment",
     "defined(PROCBOX_TEST_SET) && $user:PROCBOX_TEST_SET",
     "a",
     "a variable that is not set: user:PROCBOX_TEST_SET",
     {},
     {{"PROCBOX_TEST_SET", "1"}}},
    {"an expression cut short", "1 +", "a", "an expression that ends too soon"},
    {"a string without its end", "'open", "a", "a string without its end: 'open"},
    {"a ( without its )", "(true", "a", "a ( without its )"},
    {"words left over", "true false", "a", "what follows is not read: false"},
    {"arithmetic on a text", "'a' + 1", "a", "arithmetic on what is not a number"},
    {"another value in $( )", "$(Shot) == 1", "a", "an unknown value: $(Shot)"},
};

class expressions : public testing::TestWithParam<expressioncase> {};

TEST_P(expressions, keep)
{
    const expressioncase &c = GetParam();
    folder f;
    writefile(f.path / "run/scene.rib", "FrameBegin 7\n"
                                        "Option \"user\" \"float s\" [0.5] \"string name\" [\"oak_02\"]\n"
                                        "IfBegin \"" +
                                            c.expression +
                                            "\"\n"
                                            "Procedural \"DelayedReadArchive\" [\"a\"] [0 1 0 1 0 1]\n"
                                            "Else\n"
                                            "Procedural \"DelayedReadArchive\" [\"b\"] [0 1 0 1 0 1]\n"
                                            "IfEnd\n"
                                            "FrameEnd\n");
    environment env(c.env);
    std::vector<std::string> words = c.words;
    words.insert(words.end(), {"--report", "report.json", "scene.rib"});
    programrun run = runprogram(::scene(words), "", (f.path / "run").string());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(kept(readfile(f.path / "run/report.json")), c.kept) << run.err;
    std::string warning = c.warning.empty() ? ""
                                            : "procbox-scene: scene.rib:3: IfBegin \"" + c.expression +
                                                  "\" cannot be evaluated (" + c.warning + "): followed as true\n";
    EXPECT_EQ(run.err.substr(0, run.err.find("procbox-scene: 2 requests boxed")), text(warning));
}

INSTANTIATE_TEST_SUITE_P(ifbegin, expressions, testing::ValuesIn(expressioncases), casename());

struct branchcase {
    const char *name;
    std::string scene; // its procedurals each name an archive of one letter
    const char *kept;
};

std::string p(const char *archive)
{
    return std::string("Procedural \"DelayedReadArchive\" [\"") + archive + "\"] [0 1 0 1 0 1]\n";
}

const branchcase branchcases[] = {
    {"ElseIf after ElseIf",
     "IfBegin \"false\"\n" + p("a") + "ElseIf \"false\"\n" + p("b") + "ElseIf \"true\"\n" + p("c") +
         "ElseIf \"true\"\n" + p("d") + "Else\n" + p("e") + "IfEnd\n" + p("f"),
     "cf"},
    {"Else after a branch kept", "IfBegin \"true\"\n" + p("a") + "Else\n" + p("b") + "IfEnd\n", "a"},
    {"within a branch skipped",
     "IfBegin \"false\"\nIfBegin \"true\"\n" + p("a") + "Else\n" + p("b") + "IfEnd\n" + p("c") + "Else\n" + p("d") +
         "IfEnd\n",
     "d"},
    {"within a branch kept",
     "IfBegin \"true\"\nIfBegin \"false\"\n" + p("a") + "ElseIf \"true\"\n" + p("b") + "IfEnd\n" + p("c") + "IfEnd\n",
     "bc"},
    // A test in a branch skipped is never evaluated: no warning.
    {"an unknown test skipped", "IfBegin \"false\"\nIfBegin \"concat()\"\n" + p("a") + "IfEnd\nIfEnd\n" + p("b"), "b"},
    // Objects and inline archives keep what was kept when they were read.
    {"in an object",
     "ObjectBegin 1\nIfBegin \"false\"\n" + p("a") + "Else\n" + p("b") + "IfEnd\nObjectEnd\nObjectInstance 1\n", "b"},
    {"an object's end skipped",
     "ObjectBegin 1\n" + p("a") + "IfBegin \"false\"\nObjectEnd\nIfEnd\nObjectEnd\nObjectInstance 1\n", "a"},
    {"IfEnd without IfBegin", "IfEnd\n" + p("a"), "a"},
};

class branches : public testing::TestWithParam<branchcase> {};

// Every procedural is boxed, kept or not; the report holds those kept.
TEST_P(branches, keep)
{
    const branchcase &c = GetParam();
    folder f;
    writefile(f.path / "run/scene.rib", c.scene);
    programrun run = runprogram(::scene({"--report", "report.json", "scene.rib"}), "", (f.path / "run").string());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(kept(readfile(f.path / "run/report.json")), c.kept) << run.err;
    std::size_t procedurals = 0;
    for (std::size_t at = 0; (at = c.scene.find("Procedural ", at)) != std::string::npos; at++)
        procedurals++;
    std::string boxed = "procbox-scene: " + std::to_string(procedurals) + " request" + (procedurals == 1 ? "" : "s") +
                        " boxed, 0 passed through";
    bool unmatched = c.scene.rfind("IfEnd", 0) == 0;
    EXPECT_EQ(run.err, text((unmatched ? "procbox-scene: scene.rib:1: IfEnd without its IfBegin\n" : std::string()) +
                            boxed + "; no verdicts\n"));
}

INSTANTIATE_TEST_SUITE_P(ifbegin, branches, testing::ValuesIn(branchcases), casename());

} // namespace
