// SPDX-License-Identifier: MIT
// procbox-scene as its users run it: each fixture, a small scene beside its
// expected output and summary, through the real procbox; the command line;
// streams that are made up here: long requests, odd files, a reader that
// goes away; and a procbox that fails.
#include "casename.h"
#include "program.h"
#include "scenerun.h"
#include "spawned.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct fixture {
    std::string name;
    fs::path folder, input, want;
    std::string err;
    std::vector<std::string> words;
};

// The keywords of the README's example run.
const std::vector<std::string> examplewords = {
    "replace",     "0", "surface", "constant", "linewidth", "0.02", "linecolor", "1", "0", "0", "cornerwidth", "0.1",
    "cornercolor", "1", "1",       "0",        "boxalpha",  "0.25", "boxcolor",  "0", "0", "1"};

// Each NAME.rib, or NAME.rib.gz, in the fixtures folder beside NAME.want
// and NAME.err, and NAME.words when procbox is given keywords; then the
// example scene of the README.
std::vector<fixture> fixtures()
{
    std::vector<fixture> rows;
    for (const auto &entry : fs::directory_iterator(SCENE_FIXTURES)) {
        std::string file = entry.path().filename().string();
        std::size_t dot = file.find('.');
        if (file.substr(dot) != ".rib" && file.substr(dot) != ".rib.gz")
            continue;
        fixture row;
        row.name = file.substr(0, dot);
        row.folder = entry.path().parent_path();
        row.input = entry.path().filename();
        row.want = row.folder / (row.name + ".want");
        row.err = readfile(row.folder / (row.name + ".err"));
        std::ifstream words(row.folder / (row.name + ".words"));
        for (std::string word; words >> word;)
            row.words.push_back(word);
        rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end(), [](const fixture &a, const fixture &b) { return a.name < b.name; });
    fixture example;
    example.name = "example";
    example.folder = SCENE_EXAMPLES;
    example.input = "scene.rib";
    example.want = example.folder / "scene-boxes.rib";
    example.err = "procbox-scene: 5 requests boxed, 1 passed through (1 with a bound value that is not a number)\n";
    example.words = examplewords;
    rows.push_back(example);
    return rows;
}

class scenefixture : public testing::TestWithParam<fixture> {};

TEST_P(scenefixture, givesTheExpectedBytes)
{
    const fixture &f = GetParam();
    std::vector<std::string> words = {f.input.string()};
    words.insert(words.end(), f.words.begin(), f.words.end());
    programrun run = runprogram(scene(words), "", f.folder.string());
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.err, text(f.err));
    EXPECT_EQ(run.status, issummary(f.err) ? 0 : 1);
    EXPECT_TRUE(run.out == readfile(f.want)) << "the output differs from " << f.want;
}

INSTANTIATE_TEST_SUITE_P(fixtures, scenefixture, testing::ValuesIn(fixtures()),
                         [](const testing::TestParamInfo<fixture> &info) { return info.param.name; });

const std::string unit = "Procedural \"a\" [] [0 1 0 1 0 1]\n";
const std::string emptybox = "AttributeBegin\nSurface \"defaultsurface\"\nAttributeEnd\n";

struct wordscase {
    const char *name;
    std::vector<std::string> words;
    int status;
    const char *err; // what standard error holds, or nothing at all when null
};

// One --define more than the table keeps.
std::vector<std::string> manydefines()
{
    std::vector<std::string> words;
    for (int k = 0; k <= 128; k++)
        words.push_back("--define=N" + std::to_string(k) + "=v");
    words.push_back("-");
    return words;
}

const wordscase wordscases[] = {
    {"no file", {}, 2, "procbox-scene: FILE is missing"},
    {"an option after the file", {"-", "--quiet"}, 2, "procbox-scene: options go before FILE: --quiet"},
    {"an option after keywords",
     {"-", "boxalpha", "0.5", "--timeout", "3"},
     2,
     "procbox-scene: options go before FILE: --timeout"},
    {"a line feed in a value", {"-", "surface", "a\nb"}, 2, "line feed or the byte 0xFF"},
    {"0xFF in a value", {"-", "surface", "a\xFF"}, 2, "line feed or the byte 0xFF"},
    // A Windows procbox takes its words in the system's code page, where
    // this letter is the byte 0xFF.
    {"y diaeresis in a value",
     {"-", "surface", "a\xC3\xBF"},
     windowstext() ? 2 : 0,
     windowstext() ? "line feed or the byte 0xFF" : "procbox-scene: 1 request boxed"},
    // procbox writes these two names in double quotes.
    {"a quote in a surface", {"-", "surface", "a\"b"}, 2, "procbox-scene: surface a\"b: procbox writes this name"},
    {"a backslash in a linetype", {"-", "linetype", "a\\b"}, 2, "procbox-scene: linetype a\\b: procbox writes"},
    // The word surface is the value of boxalpha here, as procbox reads it,
    // so the next word is no keyword, not a name with a quote.
    {"a quote after a value", {"-", "boxalpha", "surface", "a\"b"}, 2, "procbox-scene: no such keyword: a\"b"},
    // procbox would report these and go on, and the run would exit 0.
    {"an unknown keyword",
     {"-", "boxalpha", "0.5", "frobnicate", "1"},
     2,
     "procbox-scene: no such keyword: frobnicate"},
    {"a colour without its blue", {"-", "boxcolor", "0", "1"}, 2, "procbox-scene: boxcolor needs 3 values"},
    {"a missing value", {"-", "replace", "0", "surface"}, 2, "procbox-scene: surface needs a value"},
    {"a timeout of 0", {"--timeout", "0", "-"}, 2, "--timeout takes a number of seconds from 0.001 to 2147483"},
    {"a timeout not a number", {"--timeout=soon", "-"}, 2, "--timeout takes a number"},
    {"a timeout after a blank", {"--timeout", " 5", "-"}, 2, "without blanks, not \" 5\""},
    {"a timeout before a blank", {"--timeout", "5 ", "-"}, 2, "without blanks, not \"5 \""},
    {"a timeout of 1e-300", {"--timeout", "1e-300", "-"}, 2, "--timeout takes a number of seconds from 0.001"},
    {"a timeout too long", {"--timeout", "2147484", "-"}, 2, "--timeout takes a number of seconds from"},
    {"the longest timeout", {"--timeout", "2147483", "-"}, 0, "procbox-scene: 1 request boxed"},
    {"an empty procbox", {"--procbox=", "-"}, 2, "procbox-scene: --procbox takes the path of a program, not an empty"},
    {"an unknown option", {"--frobnicate", "-"}, 2, "procbox-scene: no such option: --frobnicate"},
    {"a joined timeout value", {"--timeout=5", "-"}, 0, "procbox-scene: 1 request boxed"},
    {"quiet", {"--quiet", "-"}, 0, nullptr},
    {"a file after --", {"--", "-"}, 0, "procbox-scene: 1 request boxed"},
    {"a define", {"--define", "RMSPROJ=/home/me/proj/", "--define=X_2=", "-"}, 0, "procbox-scene: 1 request boxed"},
    {"a define without =", {"--define", "RMSPROJ", "-"}, 2, "--define takes NAME=VALUE"},
    {"a define of no name", {"--define", "=x", "-"}, 2, "--define takes NAME=VALUE"},
    {"a define with a dot", {"--define", "a.b=x", "-"}, 2, "not \"a.b=x\""},
    {"a define, digit first", {"--define", "2a=x", "-"}, 2, "--define takes NAME=VALUE"},
    {"a dirmap",
     {"--dirmap", "C:/proj=/home/me/proj", "--dirmap=\\\\server\\x=/mnt/x", "-"},
     0,
     "procbox-scene: 1 request boxed"},
    {"defines past the table", manydefines(), 2, "--define: more values than the 128 or 16 KiB kept"},
    {"a dirmap without =", {"--dirmap", "C:/proj", "-"}, 2, "--dirmap takes FROM=TO, two folders"},
    {"a dirmap to nothing", {"--dirmap", "C:/proj=", "-"}, 2, "--dirmap takes FROM=TO"},
    {"a dirmap from nothing", {"--dirmap", "=/home", "-"}, 2, "--dirmap takes FROM=TO"},
};

class scenewords : public testing::TestWithParam<wordscase> {};

TEST_P(scenewords, areChecked)
{
    const wordscase &c = GetParam();
    // A raw 0xFF byte in a word reaches no Windows program as that byte.
    if (windowstext() && c.words.size() == 3 && c.words[2] == "a\xFF")
        GTEST_SKIP() << "a byte that Windows' command line does not carry";
    programrun run = runprogram(scene(c.words), unit);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.err == nullptr) {
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
    // The fault first, then where the usage is.
    if (c.status == 2) {
        std::string help = message("Try 'procbox-scene --help' for more information.\n");
        EXPECT_EQ(run.err.rfind("procbox-scene: ", 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
        EXPECT_EQ(run.err.substr(run.err.find('\n') + 1), help) << run.err;
    }
    if (c.status == 0) {
        EXPECT_EQ(run.out.rfind("AttributeBegin", 0), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(commandline, scenewords, testing::ValuesIn(wordscases), casename());

TEST(scene, tellsItsUsage)
{
    programrun run = runprogram(scene({"--help"}), "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("usage: procbox-scene ", 0), 0u);
    EXPECT_NE(run.out.find("man -l doc/procbox.1"), std::string::npos) << "procbox's keywords";
    EXPECT_EQ(run.err, "");
}

// procbox answers lines of at most 999,999 bytes, line feed included, each
// with one reply: the line of a bound any longer is not sent at all.
TEST(scene, theLongestBoundThatFitsOnALine)
{
    // "Procedural \"\" [] [" and "]\n" around the bound's texts.
    const std::size_t longest = 999999 - 18 - 2 - 10;
    for (std::size_t digits : {longest, longest + 1}) {
        std::string rib = "Procedural \"a\" [] [" + std::string(digits, '1') + " 0 0 0 0 0]\n";
        programrun run = runprogram(scene({"-", "boxalpha", "0"}), rib);
        EXPECT_EQ(run.status, 0) << run.err;
        if (digits == longest) {
            EXPECT_EQ(run.out, emptybox);
            EXPECT_EQ(run.err, text("procbox-scene: 1 request boxed, 0 passed through\n"));
        } else {
            EXPECT_TRUE(run.out == rib);
            EXPECT_EQ(run.err, text("procbox-scene: 0 requests boxed, 1 passed through (1 with a bound too "
                                    "long for a line of procbox's)\n"));
        }
    }
}

// A request far larger than any real one is passed through as it is read;
// one of a few mebibytes is boxed whatever its arguments hold.
TEST(scene, aRequestOverItsCapPassesThrough)
{
    for (std::size_t size : {std::size_t{3} << 20, std::size_t{5} << 20}) {
        std::string rib = "Procedural \"a\" [\"" + std::string(size, 'x') + "\"] [0 1 0 1 0 1]\nWorldEnd\n";
        programrun run = runprogram(scene({"-", "boxalpha", "0"}), rib);
        EXPECT_EQ(run.status, 0) << run.err;
        if (size < (std::size_t{4} << 20)) {
            EXPECT_TRUE(run.out == emptybox + "WorldEnd\n");
            EXPECT_EQ(run.err, text("procbox-scene: 1 request boxed, 0 passed through\n"));
        } else {
            EXPECT_TRUE(run.out == rib);
            EXPECT_EQ(run.err, text("procbox-scene: 0 requests boxed, 1 passed through (1 of over 4 MiB)\n"));
        }
    }
}

// White space and comments after a request are held while more of it may
// follow, but not without end: past a mebibyte the request has ended.
TEST(scene, aLongCommentAfterARequest)
{
    std::string comment = "# " + std::string(3 << 20, 'c') + "\n";
    programrun run = runprogram(scene({"-", "boxalpha", "0"}), unit + comment + "WorldEnd\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out == emptybox + comment + "WorldEnd\n");
}

TEST(scene, theReaderOfTheOutputLeavingStopsTheRunQuietly)
{
    std::string rib;
    for (int i = 0; i < 20000; i++)
        rib += unit;
    programrun run = runprogram(scene({"-"}), rib, "", 100);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
}

TEST(scene, aFullDiskEndsTheRunWithAMessage)
{
    if (windowstext())
        GTEST_SKIP() << "a POSIX device";
    std::string command;
    for (const std::string &word : scene({"-"}))
        command += "'" + word + "' ";
    programrun run = runprogram({"sh", "-c", "exec " + command + "> /dev/full"}, unit);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "procbox-scene: cannot write the output: No space left on device\n");
}

// Without --procbox, procbox-scene runs the procbox beside itself.
TEST(scene, findsTheProcboxBesideItself)
{
    std::vector<std::string> command = commandwords("PROCBOX_SCENE_COMMAND");
    if (command.empty())
        command = {PROCBOX_SCENE_PATH};
    command.push_back("-");
    programrun run = runprogram(command, unit);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("AttributeBegin", 0), 0u);
}

struct filecase {
    const char *name;
    std::string bytes; // the file's, or none when it does not exist
    bool folder;       // a folder instead of a file
    int status;
    std::string err; // what the message says after the file's name
    std::string out; // all that standard output holds
};

std::string twomembers()
{
    return gzipped(unit) + gzipped("WorldEnd\n");
}

std::string withouttail(const std::string &bytes, std::size_t dropped)
{
    return bytes.substr(0, bytes.size() - dropped);
}

// gzip data with the byte at offset (from the end when negative) changed.
std::string damaged(const std::string &text, int offset, char bits)
{
    std::string bytes = gzipped(text);
    bytes[offset >= 0 ? static_cast<std::size_t>(offset) : bytes.size() - static_cast<std::size_t>(-offset)] ^= bits;
    return bytes;
}

const filecase filecases[] = {
    {"missing", "", false, 1, ": No such file or directory\n", ""},
    {"a folder", "", true, 1, ": it is a folder\n", ""},
    // A request cut off by the fault is passed through as far as it came.
    {"gzip cut short", gzipped(unit + unit).substr(0, 20), false, 1, "its gzip data is cut short\n", "Procedura"},
    {"gzip trailer cut", withouttail(gzipped(unit + unit), 4), false, 1,
     " at byte offset 64 of its unpacked text: its gzip data is cut short\n", emptybox + emptybox},
    // The first block's header, after gzip's 10 bytes, made a reserved type.
    {"gzip damaged", damaged(unit, 10, 0x04), false, 1,
     " at byte offset 0 of its unpacked text: its gzip data is damaged (invalid block type)\n", ""},
    // The text comes whole before the checksum that is found wrong: all of
    // it is written, as gzip -dc writes it.
    {"gzip checksum flipped", damaged(unit + unit + unit, -8, 0x01), false, 1,
     " at byte offset 96 of its unpacked text: its gzip data is damaged (incorrect data check)\n",
     emptybox + emptybox + emptybox},
    {"gzip then other bytes", gzipped(unit) + "WorldEnd\n", false, 1,
     " at byte offset 32 of its unpacked text: its gzip data is followed by other bytes\n", emptybox},
    {"gzip of two members", twomembers(), false, 0, "", emptybox + "WorldEnd\n"},
    {"gzip padded with zeros", gzipped(unit) + std::string(100, '\0'), false, 0, "", emptybox},
};

class scenefile : public testing::TestWithParam<filecase> {};

TEST_P(scenefile, isReadOrReported)
{
    const filecase &c = GetParam();
    fs::path folder = fs::temp_directory_path() / ("procbox-scene-" + std::to_string(getpid()));
    fs::create_directories(folder);
    fs::path path = folder / "scene.rib";
    if (c.folder)
        path = folder;
    else if (!c.bytes.empty())
        writefile(path, c.bytes);
    programrun run = runprogram(scene({path.string(), "boxalpha", "0"}), "");
    fs::remove_all(folder);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.out);
    if (c.status == 0)
        return;
    EXPECT_EQ(run.err.rfind("procbox-scene: cannot read " + path.string(), 0), 0u) << run.err;
    EXPECT_NE(run.err.find(text(c.err)), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

INSTANTIATE_TEST_SUITE_P(files, scenefile, testing::ValuesIn(filecases), casename());

// O_NONBLOCK belongs to the open pipe, so whoever made the pipe that
// procbox-scene reads may have set it: the writer's pauses, before the
// first byte, inside a request and between requests, are waited for and
// are no read error.
TEST(scene, nonBlockingInputIsWaitedFor)
{
    if (windowstext())
        GTEST_SKIP() << "O_NONBLOCK on a POSIX pipe";
    int rib[2], out[2], err[2];
    ASSERT_EQ(pipe2(rib, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(rib[0], F_SETFL, fcntl(rib[0], F_GETFL) | O_NONBLOCK), 0);
    pid_t pid = spawnwith(scene({"-", "boxalpha", "0"}), rib[0], out[1], err[1]);
    close(rib[0]);
    close(out[1]);
    close(err[1]);
    ASSERT_GE(pid, 0);
    // A write fails once procbox-scene has stopped reading: what it wrote
    // then tells why.
    for (std::string piece :
         {std::string(), "WorldBegin\n" + unit.substr(0, 20), unit.substr(20), unit, std::string("WorldEnd\n")}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        if (write(rib[1], piece.data(), piece.size()) != static_cast<ssize_t>(piece.size()))
            break;
    }
    close(rib[1]);
    EXPECT_EQ(readtoend(out[0]), "WorldBegin\n" + emptybox + emptybox + "WorldEnd\n");
    EXPECT_EQ(readtoend(err[0]), "procbox-scene: 2 requests boxed, 0 passed through\n");
    EXPECT_EQ(exitstatus(pid), 0);
}

// What a standard descriptor of procbox-scene is: a pipe of the test's, as
// usual, closed (by the shell's <&- or >&-), or the scene file itself, read
// or appended to.
enum descriptor { piped, closed, scenefile };

struct descriptorcase {
    const char *name;
    descriptor input, output, error;
    bool named; // FILE names the scene file; otherwise it is -
    int status;
    std::string err; // FILE in it stands for the scene file's path
    std::string out; // what the output pipe holds
};

const std::string boxedone = "procbox-scene: 1 request boxed, 0 passed through\n";

const descriptorcase descriptorcases[] = {
    {"output closed", piped, closed, piped, false, 1,
     "procbox-scene: cannot write the output: standard output is closed\n", ""},
    {"input closed", closed, piped, piped, false, 1, "procbox-scene: cannot read standard input: it is closed\n", ""},
    {"input closed, FILE named", closed, piped, piped, true, 0, boxedone, emptybox},
    {"error closed", piped, piped, closed, false, 0, "", emptybox},
    // procbox-scene FILE >> FILE would read its own output without end.
    {"output appended to FILE", piped, scenefile, piped, true, 1,
     "procbox-scene: cannot read FILE: it is also the output file\n", ""},
    {"in and out the file", scenefile, scenefile, piped, false, 1,
     "procbox-scene: cannot read standard input: it is also the output file\n", ""},
    {"input the file", scenefile, piped, piped, false, 0, boxedone, emptybox},
};

class scenefds : public testing::TestWithParam<descriptorcase> {};

TEST_P(scenefds, areChecked)
{
    const descriptorcase &c = GetParam();
    if (windowstext() && (c.input == closed || c.output == closed || c.error == closed))
        GTEST_SKIP() << "a descriptor that Wine is started without";
    fs::path folder = fs::temp_directory_path() / ("procbox-scene-fd-" + std::to_string(getpid()));
    fs::create_directories(folder);
    fs::path path = folder / "scene.rib";
    writefile(path, unit);
    int in[2], out[2], err[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    ASSERT_EQ(write(in[1], unit.data(), unit.size()), static_cast<ssize_t>(unit.size()));
    close(in[1]);
    int reading = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int appending = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    auto chosen = [&](descriptor d, int pipeend, int file) { return d == piped ? pipeend : d == closed ? -1 : file; };
    pid_t pid = spawnwith(scene({c.named ? path.string() : "-", "boxalpha", "0"}), chosen(c.input, in[0], reading),
                          chosen(c.output, out[1], appending), chosen(c.error, err[1], -1));
    for (int fd : {in[0], out[1], err[1], reading, appending})
        close(fd);
    ASSERT_GE(pid, 0);
    EXPECT_EQ(readtoend(out[0]), c.out);
    std::string want = c.err;
    if (want.find("FILE") != std::string::npos)
        want.replace(want.find("FILE"), 4, path.string());
    EXPECT_EQ(readtoend(err[0]), message(want));
    EXPECT_EQ(exitstatus(pid), c.status);
    EXPECT_EQ(readfile(path), unit) << "the scene file changed";
    fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(fds, scenefds, testing::ValuesIn(descriptorcases), casename());

// --report and --preview that name a file the run reads are refused before
// anything is written: the scene would be emptied before it is read.
struct overwritecase {
    const char *name;
    std::vector<std::string> words; // scene.rib, other.rib and g.zip lie in the folder, link.rib a link to scene.rib
    bool fromfile;                  // standard input reads scene.rib
    std::string err;
};

const overwritecase overwrites[] = {
    {"--report, the scene",
     {"--report", "scene.rib", "scene.rib"},
     false,
     "cannot write scene.rib: it is also an input file"},
    {"--preview, the scene",
     {"--preview", "scene.rib", "scene.rib"},
     false,
     "cannot write scene.rib: it is also an input file"},
    {"--report, a link to it",
     {"--report", "link.rib", "scene.rib"},
     false,
     "cannot write link.rib: it is also an input file"},
    {"--report, standard input",
     {"--report", "scene.rib", "-"},
     true,
     "cannot write scene.rib: it is also standard input"},
    {"--check --report, file 2",
     {"--check", "--report", "scene.rib", "other.rib", "scene.rib"},
     false,
     "cannot write scene.rib: it is also an input file"},
    {"--check --preview, file 1",
     {"--check", "--preview", "other.rib", "other.rib", "scene.rib"},
     false,
     "cannot write other.rib: it is also an input file"},
    {"--check --report, stdin",
     {"--check", "--report", "scene.rib", "-"},
     true,
     "cannot write scene.rib: it is also standard input"},
    {"--check --report, a zip",
     {"--check", "--report", "g.zip", "g.zip!a.rib"},
     false,
     "cannot write g.zip: it is also an input file"},
};

class sceneoverwrite : public testing::TestWithParam<overwritecase> {};

TEST_P(sceneoverwrite, isRefused)
{
    const overwritecase &c = GetParam();
    fs::path folder = fs::temp_directory_path() / ("procbox-scene-overwrite-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const std::string zip = "PK\x05\x06" + std::string(18, '\0');
    writefile(folder / "scene.rib", unit);
    writefile(folder / "other.rib", unit);
    writefile(folder / "g.zip", zip);
    fs::create_hard_link(folder / "scene.rib", folder / "link.rib");
    std::vector<std::string> words = scene(c.words);
    if (c.fromfile)
        words.insert(words.begin(), {"sh", "-c", "exec \"$@\" < scene.rib", "sh"});
    programrun run = runprogram(words, "", folder.string());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, message("procbox-scene: " + c.err + "\n"));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(readfile(folder / "scene.rib"), unit) << "the scene changed";
    EXPECT_EQ(readfile(folder / "other.rib"), unit) << "the other scene changed";
    EXPECT_EQ(readfile(folder / "g.zip"), zip) << "the zip file changed";
    fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(fds, sceneoverwrite, testing::ValuesIn(overwrites), casename());

// A UTF-8 byte-order mark at the start is text like the rest.
TEST(scene, aByteOrderMarkIsText)
{
    programrun run = runprogram(scene({"-", "boxalpha", "0"}), "\xEF\xBB\xBF" + unit);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "\xEF\xBB\xBF" + emptybox);
}

// A procbox that fails in each way the stand-in program knows, and the
// report it must draw. The first request starts at byte offset 13; with
// requests in flight there are twenty, 32 bytes each.
struct failurecase {
    const char *name;
    const char *way; // the stand-in's word; none: no such program
    int requests;
    std::string err;
    const char *out = nullptr; // what is written, when the row says
};

const failurecase failurecases[] = {
    {"missing", nullptr, 1, "procbox-scene: cannot start "},
    {"exits at once", "exit3", 1, "procbox exited with status 3 before it finished its greeting"},
    {"wrong greeting", "hello", 1, "procbox greeted with \"Hello\\n\", not \"Procedural\\n\""},
    {"no greeting", "silent", 1, "procbox sent no greeting within 1 second"},
    // A reply cut short is not written: the output stops, whole, before
    // the request that got no reply.
    {"exits mid-reply", "midreply", 1,
     "procbox exited with status 0 before it finished its reply to the request at byte offset 13", "# first line\n"},
    {"killed", "killed", 1,
     "procbox was killed by signal 9 before it finished its reply to the request at byte offset 13", "# first line\n"},
    {"stalls", "stall", 1, "procbox sent no reply to the request at byte offset 13 within 1 second"},
    {"talks past its end byte", "pastend", 1,
     "procbox wrote past the end of its reply to the request at byte offset 13"},
    {"one reply too many", "twice", 2, "procbox wrote past the end of its reply to the request at byte offset 45"},
    {"fails at the end", "fail4", 1, "procbox exited with status 4 at the end of its input"},
    {"does not stop", "nostop", 1, "procbox did not exit within 1 second after its input ended"},
    {"stalls in flight", "tenstall", 20, "procbox sent no reply to the request at byte offset 333 within 1 second"},
    {"exits in flight", "tenexit", 20,
     "procbox exited with status 0 before it finished its reply to the request at byte offset 333"},
    {"does not read a long line", "noread", -1, "procbox did not read the request at byte offset 13 within 1 second"},
    {"closes its input", "closein", 20,
     "procbox stopped reading its input before it read the request at byte offset 13", "# first line\n"},
    // The timeout bounds a whole reply, not each of its bytes.
    {"trickles its replies", "trickle", 3, "procbox sent no reply to the request at byte offset 13 within 1 second",
     "# first line\n"},
};

// The stand-in program; under Wine it is found beside procbox-scene.exe.
std::string standin()
{
    return commandwords("PROCBOX_SCENE_COMMAND").empty() ? PROCBOX_STANDIN_PATH : "procbox_standin.exe";
}

std::string requests(int count)
{
    std::string rib = "# first line\n";
    for (int i = 0; i < count; i++)
        rib += "Procedural \"a\" [] [0 1 0 1 0 1]\n";
    return rib;
}

class scenefailure : public testing::TestWithParam<failurecase> {};

TEST_P(scenefailure, isReported)
{
    const failurecase &c = GetParam();
    if (windowstext() && std::string(c.name) == "killed")
        GTEST_SKIP() << "no signals on Windows";
    std::string program = standin();
    if (c.way == nullptr)
        program += "-missing";
    std::string rib = requests(c.requests < 0 ? 0 : c.requests);
    // A line longer than a pipe holds, which a procbox that does not read
    // never takes whole.
    if (c.requests < 0)
        rib += "Procedural \"a\" [] [" + std::string(900000, '1') + " 0 0 0 0 0]\n";
    programrun run =
        runprogram(scene({"--procbox", program, "--timeout", "1", "-", "surface", c.way != nullptr ? c.way : ""}), rib);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    EXPECT_EQ(run.err.rfind("procbox-scene: ", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    if (c.out != nullptr) {
        EXPECT_EQ(run.out, c.out);
    }
}

INSTANTIATE_TEST_SUITE_P(failures, scenefailure, testing::ValuesIn(failurecases), casename());

// A procbox that exits as soon as it has greeted, while requests are sent
// to it: the message names the first request, where the output stops.
TEST(scene, aProcboxThatExitsOnceGreetedIsNamedAtTheFirstRequest)
{
    programrun run =
        runprogram(scene({"--procbox", standin(), "--timeout", "1", "-", "surface", "greetexit"}), requests(20));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("procbox exited with status 0 before it"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(text("the request at byte offset 13\n")), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "# first line\n");
}

// procbox may leave a process behind that holds its output open after it
// has exited: its exit, with status 0, ends the run all the same.
TEST(scene, aProcboxWhoseOutputOutlivesItEndsTheRun)
{
    if (windowstext())
        GTEST_SKIP() << "a POSIX stand-in";
    programrun run =
        runprogram(scene({"--procbox", standin(), "--timeout", "1", "-", "surface", "grandchild"}), requests(2));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "procbox-scene: 2 requests boxed, 0 passed through\n");
}

// Told to stop, procbox-scene takes procbox with it, also one that stalls:
// nothing is left holding procbox-scene's standard error.
TEST(scene, aSignalToStopEndsProcboxToo)
{
    if (windowstext())
        GTEST_SKIP() << "POSIX signals";
    int in[2], err[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    pid_t pid = spawnwith(scene({"--procbox", standin(), "-", "surface", "stallpid"}), in[0], 1, err[1]);
    ASSERT_NE(pid, -1);
    close(in[0]);
    close(err[1]);
    std::string input = requests(1);
    ASSERT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    // The stand-in says who it is once it has greeted.
    std::string said;
    char buffer[256];
    for (ssize_t n; said.find('\n') == std::string::npos && (n = read(err[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(n));
    ASSERT_EQ(said.rfind("pid ", 0), 0u) << said;
    auto procbox = static_cast<pid_t>(std::stol(said.substr(4)));
    kill(pid, SIGTERM);
    EXPECT_EQ(exitstatus(pid), -SIGTERM);
    // Its standard error ends now, not when the stand-in would have.
    pollfd ended = {err[0], POLLIN, 0};
    ASSERT_EQ(poll(&ended, 1, 10000), 1);
    EXPECT_EQ(readtoend(err[0]), "");
    EXPECT_EQ(kill(procbox, 0), -1);
    close(in[1]);
}

// A standard output made non-blocking, with a reader slower than
// procbox-scene, is waited for: every byte arrives.
TEST(scene, aNonBlockingOutputWithASlowReaderIsWaitedFor)
{
    if (windowstext())
        GTEST_SKIP() << "a POSIX pipe";
    std::string rib = requests(2000);
    programrun whole = runprogram(scene({"-", "cornerwidth", "0.1"}), rib);
    ASSERT_EQ(whole.status, 0) << whole.err;
    int in[2], out[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    fcntl(out[1], F_SETFL, fcntl(out[1], F_GETFL) | O_NONBLOCK);
    pid_t pid = spawnwith(scene({"-", "cornerwidth", "0.1"}), in[0], out[1], 2);
    ASSERT_NE(pid, -1);
    close(in[0]);
    close(out[1]);
    ASSERT_EQ(write(in[1], rib.data(), rib.size()), static_cast<ssize_t>(rib.size()));
    close(in[1]);
    std::string got = readslowly(out[0], 4096, std::chrono::milliseconds(1));
    EXPECT_EQ(exitstatus(pid), 0);
    EXPECT_TRUE(got == whole.out) << got.size() << " bytes of " << whole.out.size();
}

// A request ends at its last token: what follows it, however long, is
// not its own.
TEST(scene, aLongCommentAfterALargeRequestLeavesItBoxed)
{
    std::string request = "Procedural \"a\" [\"" + std::string(3500000, 'x') + "\"] [0 1 0 1 0 1]\n";
    std::string comment = "# " + std::string(800000, 'c') + "\n";
    programrun run = runprogram(scene({"-", "boxalpha", "0"}), request + comment + "WorldEnd\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out == emptybox + comment + "WorldEnd\n");
    EXPECT_EQ(run.err, text("procbox-scene: 1 request boxed, 0 passed through\n"));
}

} // namespace
