// SPDX-License-Identifier: MIT
// procbox-scene --check with a cache of measures, through the real binary:
// a hit is told from a miss by an entry forged to say another box, which
// only a hit reports; every miss must say what a run without a cache says.
#include "casename.h"
#include "program.h"
#include "scenerun.h"
#include "spawned.h"
#include "tempfolder.h"
#include "zipwriter.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct folders : tempfolder {
    fs::path shot = path / "shot";
    fs::path cache = path / "cache";
    folders() : tempfolder("cache", {"shot", "cache"})
    {}
};

const std::string square = "Polygon \"P\" [0 0 0  1 0 0  1 1 0  0 1 0]\n";
// As long as square, so that a file changed to it keeps its size.
const std::string squaretwo = "Polygon \"P\" [0 0 0  2 0 0  2 2 0  0 2 0]\n";

std::string naming(const std::string &archive)
{
    return "Procedural \"DelayedReadArchive\" [\"" + archive + "\"] [-10 10 -10 10 -10 10]\n";
}

programrun check(const folders &f, const std::vector<std::string> &options, const std::string &file = "shot.rib")
{
    std::vector<std::string> words = options;
    words.insert(words.begin(), "--check");
    words.push_back(file);
    return runprogram(scene(words), "", f.shot.string());
}

programrun cached(const folders &f, const std::string &file = "shot.rib")
{
    return check(f, {"--cache", f.cache.string()}, file);
}

std::vector<fs::path> entries(const fs::path &cache)
{
    std::vector<fs::path> found;
    for (const fs::directory_entry &e : fs::directory_iterator(cache))
        found.push_back(e.path());
    return found;
}

// The entry's text with its line "word ..." replaced, its payload's count
// and checksum made right again.
std::string reworded(std::string entry, const std::string &word, const std::string &line)
{
    std::size_t at = entry.find("\n" + word + " ") + 1;
    std::size_t end = entry.find('\n', at);
    std::size_t payload = entry.find("\npayload ") + 9;
    std::size_t payloadend = entry.find('\n', payload);
    std::size_t length = std::stoul(entry.substr(payload, payloadend - payload));
    if (at > payloadend)
        length = length + line.size() - (end - at);
    entry.replace(at, end - at, line);
    entry.replace(payload, payloadend - payload, std::to_string(length));
    entry.erase(entry.rfind("crc32 "));
    char sum[32];
    std::snprintf(sum, sizeof sum, "crc32 %08lx\n",
                  crc32(0, reinterpret_cast<const Bytef *>(entry.data()), static_cast<uInt>(entry.size())));
    return entry + sum;
}

// The cache's one entry made to say a box that no archive here holds.
void forge(const fs::path &cache)
{
    std::vector<fs::path> all = entries(cache);
    ASSERT_EQ(all.size(), 1U);
    writefile(all[0], reworded(readfile(all[0]), "box", "box -100 100 -100 100 -100 100"));
}

// What a row does between the run that stores the entry and the next.
enum class change {
    none,
    samesizenewtime, // the archive rewritten in place, its size kept, its time moved on
    secondpath,      // the archive named through a link to it
    zipmember,       // a member rewritten, the zip file's size and time kept
    nestedfile,      // a file that the archive reads in place changed
    cutshort,        // the entry cut short
    badchecksum,     // a byte of its payload changed
    otherversion,    // the entry says another version of measuring
};

struct cachecase {
    const char *name;
    change what;
    bool hit; // the next run takes the forged entry
    const char *archive = "a.rib";
    std::size_t entries = 1; // after: the old key's entry stays until pruned
};

const cachecase cachecases[] = {
    {"a hit", change::none, true},
    {"changed in place", change::samesizenewtime, false, "a.rib", 2},
    // Two entries: the path as the scene found it, links not resolved.
    {"reached by two paths", change::secondpath, false, "a.rib", 2},
    {"zip member changed", change::zipmember, false, "g.zip!a.rib", 2},
    {"zip member unchanged", change::none, true, "g.zip!a.rib"},
    {"nested file unchanged", change::none, true, "nest.rib"},
    {"nested file changed", change::nestedfile, false, "nest.rib"},
    {"entry cut short", change::cutshort, false},
    {"entry with a bad checksum", change::badchecksum, false},
    {"entry of another version", change::otherversion, false},
};

void setup(const folders &f, const std::string &archive)
{
    writefile(f.shot / "shot.rib", naming(archive));
    writefile(f.shot / "a.rib", square);
    writefile(f.shot / "nest.rib", "ReadArchive \"leaf.rib\"\n");
    writefile(f.shot / "leaf.rib", square);
    writefile(f.shot / "g.zip", zipwrite::zipfile({zipwrite::stored("a.rib", square)}));
}

void makechange(const folders &f, change what)
{
    fs::path entry = entries(f.cache)[0];
    switch (what) {
    case change::none:
        return;
    case change::samesizenewtime: {
        fs::file_time_type was = fs::last_write_time(f.shot / "a.rib");
        writefile(f.shot / "a.rib", squaretwo);
        fs::last_write_time(f.shot / "a.rib", was + std::chrono::seconds(5));
        return;
    }
    case change::secondpath:
        fs::create_symlink("a.rib", f.shot / "link.rib");
        writefile(f.shot / "shot.rib", naming("link.rib"));
        return;
    case change::zipmember: {
        fs::file_time_type was = fs::last_write_time(f.shot / "g.zip");
        writefile(f.shot / "g.zip", zipwrite::zipfile({zipwrite::stored("a.rib", squaretwo)}));
        fs::last_write_time(f.shot / "g.zip", was);
        return;
    }
    case change::nestedfile:
        writefile(f.shot / "leaf.rib", "Sphere 3 -3 3 360\n");
        return;
    case change::cutshort: {
        std::string bytes = readfile(entry);
        writefile(entry, bytes.substr(0, bytes.size() / 2));
        return;
    }
    case change::badchecksum: {
        std::string bytes = readfile(entry);
        bytes[bytes.find("\nbox ") + 6] ^= 1;
        writefile(entry, bytes);
        return;
    }
    case change::otherversion:
        writefile(entry, reworded(readfile(entry), "measuring", "measuring 999"));
        return;
    }
}

class cacherow : public testing::TestWithParam<cachecase> {};

// A hit only of what is unchanged.
TEST_P(cacherow, hits)
{
    const cachecase &row = GetParam();
    folders f;
    setup(f, row.archive);
    programrun first = cached(f);
    ASSERT_EQ(first.status, 0) << first.err;
    forge(f.cache);
    makechange(f, row.what);
    programrun without = check(f, {});
    programrun next = cached(f);
    if (row.hit) {
        EXPECT_NE(next.err.find("clipped"), std::string::npos) << next.err;
        EXPECT_EQ(next.status, 3);
        return;
    }
    EXPECT_EQ(next.err, without.err);
    EXPECT_EQ(next.status, without.status);
    // Measured again and stored whole: the run after is a hit that says
    // the same.
    programrun after = cached(f);
    EXPECT_EQ(after.err, without.err);
    EXPECT_EQ(entries(f.cache).size(), row.entries);
}

INSTANTIATE_TEST_SUITE_P(rows, cacherow, testing::ValuesIn(cachecases), casename());

// Archives of every kind a check meets: measured, missing, warning,
// asking a variable, zipped, reading in place, cut short.
void showfiles(const folders &f, int archives)
{
    std::string shot;
    for (int k = 0; k < archives; k++) {
        std::string name = "a" + std::to_string(k) + ".rib";
        writefile(f.shot / name, "Sphere " + std::to_string(k + 1) + " -1 1 360\n" + square);
        shot += naming(name);
    }
    writefile(f.shot / "warns.rib", "ReadArchive \"missing.rib\"\n" + square);
    writefile(f.shot / "asks.rib", "IfBegin \"$LOD == 2\"\nSphere 20 -1 1 360\nIfEnd\n" + square);
    writefile(f.shot / "nest.rib", "ReadArchive \"leaf.rib\"\n");
    writefile(f.shot / "leaf.rib", square);
    writefile(f.shot / "g.zip", zipwrite::zipfile({zipwrite::deflated("z.rib", "Sphere 12 -1 1 360\n")}));
    writefile(f.shot / "cut.rib.gz", gzipped(square).substr(0, 20));
    for (const char *name : {"warns.rib", "asks.rib", "nest.rib", "g.zip!z.rib", "cut.rib.gz", "none.rib"})
        shot += naming(name);
    writefile(f.shot / "shot.rib", shot);
}

// One diagnostics, report and exit status with a cache or without, be it
// empty, full, or named by PROCBOX_CACHE.
TEST(scenecache, saysWhatARunWithoutItSays)
{
    folders f;
    showfiles(f, 3);
    std::vector<std::string> options = {"--define", "LOD=2", "--report", "r.json"};
    programrun without = check(f, options);
    std::string report = readfile(f.shot / "r.json");
    ASSERT_EQ(without.status, 3) << without.err;
    options.insert(options.end(), {"--cache", f.cache.string()});
    for (const char *run : {"empty", "full"}) {
        programrun with = check(f, options);
        EXPECT_EQ(with.err, without.err) << run;
        EXPECT_EQ(with.status, without.status) << run;
        EXPECT_EQ(readfile(f.shot / "r.json"), report) << run;
    }
    // Measured, and stored: all but the one that warned and the one that
    // asked a variable, and the one missing.
    EXPECT_EQ(entries(f.cache).size(), 6U);
    setenv("PROCBOX_CACHE", f.cache.string().c_str(), 1);
    programrun named = check(f, {"--define", "LOD=2", "--report", "r.json"});
    programrun off = check(f, {"--define", "LOD=2", "--report", "r.json", "--cache", ""});
    unsetenv("PROCBOX_CACHE");
    EXPECT_EQ(named.err, without.err);
    EXPECT_EQ(off.err, without.err);
}

// A folder that cannot be written: one warning, and the run as without.
TEST(scenecache, unwritableFolderWarnsOnce)
{
    folders f;
    showfiles(f, 3);
    // Root writes anywhere but in /proc.
    fs::path folder = geteuid() == 0 ? fs::path("/proc/1") : f.cache;
    chmod(f.cache.c_str(), 0555);
    programrun without = check(f, {});
    programrun with = check(f, {"--cache", folder.string()});
    chmod(f.cache.c_str(), 0755);
    // Said before the summary, the last line.
    std::string warning = "procbox-scene: cache \"" + folder.string() + "\": ";
    std::size_t at = with.err.find(warning);
    ASSERT_NE(at, std::string::npos) << with.err;
    EXPECT_EQ(with.err.find(warning, at + 1), std::string::npos) << with.err;
    std::string rest = with.err;
    rest.erase(at, with.err.find('\n', at) + 1 - at);
    EXPECT_EQ(rest, without.err);
    EXPECT_EQ(at, without.err.rfind("procbox-scene: "));
    EXPECT_EQ(with.status, without.status);
}

// Two runs at once write the same entries, each whole.
TEST(scenecache, twoRunsWriteTheSameEntries)
{
    folders f;
    showfiles(f, 20);
    programrun without = check(f, {});
    programrun both[2];
    std::thread other([&] { both[1] = cached(f); });
    both[0] = cached(f);
    other.join();
    for (const programrun &run : both) {
        EXPECT_EQ(run.err, without.err);
        EXPECT_EQ(run.status, without.status);
    }
    EXPECT_EQ(entries(f.cache).size(), 23U);
    for (const fs::path &entry : entries(f.cache))
        EXPECT_EQ(entry.extension(), ".measure") << entry;
    EXPECT_EQ(cached(f).err, without.err);
}

// Runs killed at random moments while they write entries leave none that
// a later run trusts wrongly.
TEST(scenecache, runsKilledLeaveNoWrongEntry)
{
    if (std::getenv("PROCBOX_SCENE_COMMAND") != nullptr)
        GTEST_SKIP() << "a command's runs are killed through the command, not themselves";
    folders f;
    showfiles(f, 60);
    programrun without = check(f, {});
    std::mt19937 random(29);
    std::uniform_int_distribution<int> microseconds(0, 20000);
    int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::vector<std::string> words = scene({"--check", "--cache", f.cache.string(), (f.shot / "shot.rib").string()});
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) {
        // Each run stores part of what the last left unstored.
        pid_t pid = spawnwith(words, -1, devnull, devnull);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(microseconds(random)));
        kill(pid, SIGKILL);
        exitstatus(pid);
    }
    close(devnull);
    programrun later = check(f, {"--cache", f.cache.string()}, (f.shot / "shot.rib").string());
    programrun plain = check(f, {}, (f.shot / "shot.rib").string());
    EXPECT_EQ(later.err, plain.err);
    EXPECT_EQ(later.status, plain.status);
    EXPECT_EQ(check(f, {"--cache", f.cache.string()}).err, without.err);
}

struct usagecase {
    const char *name;
    std::vector<std::string> words;
    const char *says;
};

const usagecase usagecases[] = {
    {"prune without a folder", {"--cache-prune", "3"}, "--cache-prune needs the cache's folder"},
    {"prune of no number", {"--cache", "c", "--cache-prune", "x"}, "--cache-prune takes a number of days"},
    {"prune of fewer than 0 days", {"--cache", "c", "--cache-prune", "-1"}, "--cache-prune takes a number of days"},
    {"prune and a file", {"--cache", "c", "--cache-prune", "3", "shot.rib"}, "--cache-prune reads no FILE"},
    {"cache without a value", {"--check", "--cache"}, "--cache needs a value"},
};

class cacheusage : public testing::TestWithParam<usagecase> {};

TEST_P(cacheusage, exits2)
{
    const usagecase &row = GetParam();
    unsetenv("PROCBOX_CACHE");
    programrun run = runprogram(scene(row.words), "");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(row.says), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(rows, cacheusage, testing::ValuesIn(usagecases), casename());

// Prune removes the entries unused for the days given and says so.
TEST(scenecache, pruneSaysWhatItRemovedAndKept)
{
    folders f;
    showfiles(f, 2);
    ASSERT_EQ(cached(f).status, 3);
    std::vector<fs::path> all = entries(f.cache);
    ASSERT_EQ(all.size(), 5U);
    fs::last_write_time(all[0], fs::file_time_type::clock::now() - std::chrono::hours(24 * 10));
    std::uintmax_t kept = 0;
    for (std::size_t k = 1; k < all.size(); k++)
        kept += fs::file_size(all[k]);
    programrun run = runprogram(scene({"--cache", f.cache.string(), "--cache-prune", "7"}), "");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, message("procbox-scene: cache \"" + f.cache.string() +
                               "\": 1 entry removed, unused for 7 days; 4 kept, " + std::to_string(kept) +
                               " bytes; 0 temporaries of stopped runs removed\n"));
    EXPECT_FALSE(fs::exists(all[0]));
}

} // namespace
