// SPDX-License-Identifier: MIT
// The shared cache of archive measurements, in folders the tests make:
// which keys hit, entries damaged every way a crash or a disk can, folders
// that cannot be used, writers at once and writers killed, prune, and a
// measure's payload read back field for field.
#include "measurecache.h"

#include "casename.h"
#include "measuretext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <process.h>
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

// Returns the current process's id, which goes into each scratch folder's name so that test
// processes running at once never share a folder.
int processnumber()
{
#ifdef _WIN32
    return _getpid();
#else
    return static_cast<int>(getpid());
#endif
}

// A folder of the test's own, gone when the test ends.
struct scratch {
    // The folder's full path, under the system's temporary folder.
    fs::path path;
    // The folder name joins the suite and test names with every character that is not a letter or
    // digit turned into '-'. A parameterised test such as suite "rows/keytable", test "looksup/0"
    // therefore gives one path component, "rows-keytable-looksup-0", after the "procbox-cache-"
    // prefix and the process id.
    scratch()
    {
        const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(test->test_suite_name()) + "-" + test->name();
        for (char &ch : name)
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '-';
        path = fs::temp_directory_path() / ("procbox-cache-" + std::to_string(processnumber()) + "-" + name);
        // Clears anything left under the same name by an earlier run in a process with the same
        // id, so a test starts with an empty folder.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    // Gives the owner back every permission on the folder before removing it, because one folder
    // row makes a subfolder read only. Both calls take an error code, so a cleanup that fails is
    // silent and the destructor does not throw.
    ~scratch()
    {
        std::error_code ignored;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path, ignored);
    }
    std::string text() const
    {
        return path.string();
    }
};

// The result of startcache is dropped here. Tests that need it, such as the folder table, call
// startcache themselves.
std::unique_ptr<measurecache> started(const std::string &folder)
{
    auto c = std::make_unique<measurecache>();
    startcache(c.get(), folder.c_str());
    return c;
}

// Reads the whole file as raw bytes. A file that cannot be opened reads as an empty string.
std::string bytesof(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A new file each time: ext4 flushes a file cut to nothing and written
// again when it is closed, which would make the tests that rewrite an
// entry thousands of times wait on the disk.
void writebytes(const fs::path &path, const std::string &bytes)
{
    // The error is dropped because on a first write there is no file to remove.
    std::error_code ignored;
    fs::remove(path, ignored);
    std::ofstream(path, std::ios::binary) << bytes;
}

// A key for a plain file: its path, size and modification time to the nanosecond, with the member
// fields left at their defaults.
cachekey filekey()
{
    cachekey key;
    key.path = "/shows/a/archives/oak.rib";
    key.size = 48213;
    key.seconds = 1712345678;
    key.nanoseconds = 123456789;
    return key;
}

// A key for a member inside a zip: the zip's path and stamp from filekey, plus the member's name,
// size and CRC.
cachekey memberkey()
{
    cachekey key = filekey();
    key.path = "/shows/a/archives.zip";
    key.member = "trees/oak.rib";
    key.membersize = 1234;
    key.membercrc = 0x89abcdefU;
    return key;
}

// A payload of every byte value, line feeds and "crc32" among them.
std::string payloadof(std::size_t length, int seed)
{
    // The opening text mimics an entry's own header lines, so a reader that scanned the payload
    // for them would go wrong. The bytes after it follow (k·7 + seed·31) & 0xFF; with seed 1 they
    // begin 31, 38, 45. Because 7 is odd, any 256 bytes in a row hold every value. For length 700
    // that is 674 bytes after the 26-byte opening. A length under 26 just cuts the opening short,
    // and 0 gives "".
    std::string text = "\ncrc32 00000000\npayload 3\n";
    for (std::size_t k = 0; text.size() < length; k++)
        text += static_cast<char>((k * 7 + static_cast<std::size_t>(seed) * 31) & 0xFF);
    return text.substr(0, length);
}

// The payload most tests store, 700 bytes long.
const std::string payload = payloadof(700, 1);

// One lookup's outcome, with the payload copied out so that it outlives the cache's buffer.
struct looked {
    cachelook look;
    std::string payload;
};

// The payload is copied only on a hit, the only case in which the tests read p and n. Any miss
// gives an empty string, so tests can compare a miss's payload with "".
looked lookup(measurecache *c, const cachekey &key)
{
    const char *p = nullptr;
    std::size_t n = 0;
    cachelook look = cachelookup(c, key, &p, &n);
    return {look, look == cachelook::hit ? std::string(p, n) : std::string()};
}

// Passes on cachestore's result: false when the entry was not written.
bool store(measurecache *c, const cachekey &key, const std::string &bytes)
{
    return cachestore(c, key, bytes.data(), bytes.size());
}

// Sets a file's modification time, in seconds since 1970 and nanoseconds,
// to the step of the system's clock, which std::filesystem does not reach
// on Windows.
void settime(const fs::path &path, std::int64_t seconds, long nanoseconds)
{
#ifdef _WIN32
    // Write-attributes access is all that SetFileTime needs. FILE_FLAG_BACKUP_SEMANTICS lets
    // CreateFileW open a folder as well as a file.
    HANDLE h = CreateFileW(path.wstring().c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // In a void helper an ASSERT only returns from the helper, so the test carries on and fails on
    // its own checks.
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // FILETIME counts 100 ns ticks from its own epoch. The seconds and nanoseconds become ticks
    // (123456700 ns is exactly 1234567 ticks), and the constant moves the count from the 1970
    // epoch to FILETIME's.
    auto ticks = static_cast<std::uint64_t>(seconds * 10000000 + nanoseconds / 100 + 116444736000000000LL);
    // FILETIME holds the 64-bit tick count as a low and a high 32-bit half.
    FILETIME t{static_cast<DWORD>(ticks & 0xFFFFFFFFU), static_cast<DWORD>(ticks >> 32)};
    // Only the last-write time is set. The null pointers leave the creation and access times as
    // they were.
    EXPECT_NE(SetFileTime(h, nullptr, nullptr, &t), 0);
    CloseHandle(h);
#else
    // The first timespec is the access time, which UTIME_OMIT leaves alone; the second is the
    // modification time.
    struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
    // Flags 0 makes utimensat follow a symbolic link to its target.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
#endif
}

// Ages a file: its modification time that long ago.
void age(const fs::path &path, std::chrono::seconds ago)
{
    // The time is taken as now minus the given span, with nanoseconds 0. For example, 240 hours
    // sets the time to 864000 seconds ago.
    settime(path, static_cast<std::int64_t>(std::time(nullptr)) - ago.count(), 0);
}

// Which keys find what was stored under another: a row changes the key
// that was stored, and the lookup then hits or misses.
struct keycase {
    // The row's name, which casename turns into the test's name.
    const char *name;
    // Makes the key that is stored.
    cachekey (*stored)();
    // Changes a copy of the stored key before the lookup; it does nothing for the rows that must
    // hit.
    void (*change)(cachekey *);
    // The look expected for the changed key.
    cachelook want;
};

// Every field of the key changes the entry it finds, the version among them. A member name that
// differs only in case is a different name. A changed key is expected to report absent, not
// otherkey, so it leads the lookup to no file at all rather than to the stored entry. Clearing the
// member turns the key into the zip's own key, with the member's size and CRC still set.
const keycase keycases[] = {
    {"same file", filekey, [](cachekey *) {}, cachelook::hit},
    {"same member", memberkey, [](cachekey *) {}, cachelook::hit},
    {"a nanosecond later", filekey, [](cachekey *k) { k->nanoseconds++; }, cachelook::absent},
    {"a second later", filekey, [](cachekey *k) { k->seconds++; }, cachelook::absent},
    {"another size", filekey, [](cachekey *k) { k->size++; }, cachelook::absent},
    {"another path", filekey, [](cachekey *k) { k->path = "/shows/a/archives/oak.rib2"; }, cachelook::absent},
    {"a member's CRC", memberkey, [](cachekey *k) { k->membercrc ^= 1; }, cachelook::absent},
    {"a member's size", memberkey, [](cachekey *k) { k->membersize--; }, cachelook::absent},
    {"a member's name", memberkey, [](cachekey *k) { k->member = "trees/Oak.rib"; }, cachelook::absent},
    {"the zip itself", memberkey, [](cachekey *k) { k->member = nullptr; }, cachelook::absent},
    {"a new zip, same member", memberkey, [](cachekey *k) { k->seconds++; }, cachelook::absent},
    {"another version", filekey, [](cachekey *k) { k->version++; }, cachelook::absent},
};

class keytable : public testing::TestWithParam<keycase> {};

TEST_P(keytable, looksup)
{
    // Each row gets a fresh folder and cache, so no entry carries over from another row.
    const keycase &row = GetParam();
    scratch folder;
    auto c = started(folder.text());
    cachekey key = row.stored();
    ASSERT_TRUE(store(c.get(), key, payload));
    row.change(&key);
    looked found = lookup(c.get(), key);
    EXPECT_EQ(found.look, row.want);
    // A missed lookup must hand back no bytes.
    EXPECT_EQ(found.payload, row.want == cachelook::hit ? payload : "");
    // A working folder leaves no warning to report.
    EXPECT_EQ(cachewarning(c.get()), nullptr);
}

INSTANTIATE_TEST_SUITE_P(rows, keytable, testing::ValuesIn(keycases), casename());

TEST(measurecache, missesInAnEmptyFolder)
{
    scratch folder;
    auto c = started(folder.text());
    EXPECT_EQ(lookup(c.get(), filekey()).look, cachelook::absent);
    EXPECT_EQ(cachewarning(c.get()), nullptr);
}

// cachepayloadroom is the largest payload that is kept, and one byte more is refused. The later
// lookup shows that the refused store leaves the entry already there readable. That entry's file
// stays under cacheentryroom bytes.
TEST(measurecache, keepsEmptyAndLargestPayloads)
{
    scratch folder;
    auto c = started(folder.text());
    cachekey member = memberkey();
    ASSERT_TRUE(store(c.get(), filekey(), ""));
    ASSERT_TRUE(store(c.get(), member, payloadof(cachepayloadroom, 2)));
    EXPECT_FALSE(store(c.get(), member, payloadof(cachepayloadroom + 1, 2)));
    EXPECT_EQ(lookup(c.get(), filekey()).payload, "");
    EXPECT_EQ(lookup(c.get(), member).payload, payloadof(cachepayloadroom, 2));
    EXPECT_LT(fs::file_size(cacheentrypath(c.get(), member)), cacheentryroom);
    // A key that leaves no room for a payload is never kept.
    std::string longpath(cacheentryroom, 'a');
    cachekey key = filekey();
    key.path = longpath.c_str();
    EXPECT_FALSE(store(c.get(), key, ""));
    EXPECT_EQ(lookup(c.get(), key).look, cachelook::toolong);
    EXPECT_EQ(cachewarning(c.get()), nullptr);
}

// An entry cut short at every length, as a crash or a full disk might
// leave one, is a miss; a store then makes it whole again.
TEST(measurecache, missesAnEntryCutShort)
{
    // Each entry is cut to every length from 0 up to one byte short of whole, one lookup per
    // length. writebytes makes a new file each time, which keeps these many rewrites quick.
    scratch folder;
    auto c = started(folder.text());
    for (const cachekey &key : {filekey(), memberkey()}) {
        ASSERT_TRUE(store(c.get(), key, payload));
        fs::path entry = cacheentrypath(c.get(), key);
        std::string whole = bytesof(entry);
        for (std::size_t n = 0; n < whole.size(); n++) {
            writebytes(entry, whole.substr(0, n));
            EXPECT_NE(lookup(c.get(), key).look, cachelook::hit) << n << " bytes";
        }
        // A store over the cut file has to succeed and be read back whole, so a damaged entry
        // never blocks the key.
        ASSERT_TRUE(store(c.get(), key, payload));
        EXPECT_EQ(lookup(c.get(), key).payload, payload);
    }
}

// Any byte turned over fails the checksum, or, in the checksum's own line,
// leaves no checksum to check.
TEST(measurecache, missesAFlippedByte)
{
    scratch folder;
    auto c = started(folder.text());
    cachekey key = memberkey();
    ASSERT_TRUE(store(c.get(), key, payload));
    fs::path entry = cacheentrypath(c.get(), key);
    std::string whole = bytesof(entry);
    // rfind finds the last "crc32 " in the file, skipping the copy of it near the payload's start.
    // From this offset on, a flipped byte may spoil the checksum line itself.
    std::size_t checked = whole.rfind("crc32 ");
    for (std::size_t at = 0; at < whole.size(); at++) {
        // The lowest and the highest bit of every byte are flipped, one at a time, for two
        // rewrites per byte.
        for (unsigned flip : {0x01U, 0x80U}) {
            std::string bytes = whole;
            bytes[at] = static_cast<char>(static_cast<unsigned char>(bytes[at]) ^ flip);
            writebytes(entry, bytes);
            cachelook look = lookup(c.get(), key).look;
            // A flip before the checksum line must give badchecksum. A flip from that line on may
            // instead give cut.
            bool miss = at < checked ? look == cachelook::badchecksum
                                     : look == cachelook::badchecksum || look == cachelook::cut;
            EXPECT_TRUE(miss) << "byte " << at << " ^ " << flip << ": " << static_cast<int>(look);
        }
    }
}

// Files found under the key's name, or beside it, that must not be taken
// for its entry: what each is made of from the real entries of keys.
struct placedcase {
    // The row's name.
    const char *name;
    // Makes the bytes to place, often a real entry built by entrybytes with the row's cache.
    std::string (*bytes)(measurecache *);
    // Used as in cacheentrypath(filekey()) + suffix.
    const char *suffix; // after the entry's name; "" for the entry itself
    // The look expected for filekey once the bytes are in place.
    cachelook want;
};

// Uses the cache itself so the bytes are a genuine entry for that key. The file is then removed,
// so the folder holds only what the row places. The store's result is not checked; a failed store
// would show up as the row's wrong look.
std::string entrybytes(measurecache *c, const cachekey &key)
{
    cachestore(c, key, payload.data(), payload.size());
    std::string bytes = bytesof(cacheentrypath(c, key));
    fs::remove(cacheentrypath(c, key));
    return bytes;
}

// Another version's entry gives otherversion, and another key's gives otherkey, a zip member's
// under the zip's name included. An extra byte, an empty file, a long run of one letter or a
// header line alone gives cut. A whole entry written twice gives badchecksum. A temporary file
// beside the name is not read at all, so that row gives absent.
const placedcase placedcases[] = {
    {"another version's entry",
     [](measurecache *c) {
         cachekey key = filekey();
         key.version++;
         return entrybytes(c, key);
     },
     "", cachelook::otherversion},
    {"another key's entry",
     [](measurecache *c) {
         cachekey key = filekey();
         key.size++;
         return entrybytes(c, key);
     },
     "", cachelook::otherkey},
    {"a member's, for the zip", [](measurecache *c) { return entrybytes(c, memberkey()); }, "", cachelook::otherkey},
    {"grown by a byte", [](measurecache *c) { return entrybytes(c, filekey()) + "\n"; }, "", cachelook::cut},
    {"twice over",
     [](measurecache *c) {
         std::string bytes = entrybytes(c, filekey());
         return bytes + bytes;
     },
     "", cachelook::badchecksum},
    {"empty", [](measurecache *) { return std::string(); }, "", cachelook::cut},
    {"too long", [](measurecache *) { return std::string(5000, 'x'); }, "", cachelook::cut},
    {"not an entry", [](measurecache *) { return std::string("procbox-scene measurement 1\n"); }, "", cachelook::cut},
    {"a temporary beside it", [](measurecache *c) { return entrybytes(c, filekey()); }, ".host-1-0badf00d-0.tmp",
     cachelook::absent},
};

class placedtable : public testing::TestWithParam<placedcase> {};

TEST_P(placedtable, misses)
{
    const placedcase &row = GetParam();
    scratch folder;
    auto c = started(folder.text());
    // The bytes are built before anything is placed, since entrybytes itself stores and removes an
    // entry.
    std::string bytes = row.bytes(c.get());
    // The bytes go at filekey's entry path, plus the row's suffix.
    writebytes(cacheentrypath(c.get(), filekey()) + std::string(row.suffix), bytes);
    EXPECT_EQ(lookup(c.get(), filekey()).look, row.want);
    // A store must overwrite whatever was there, and the lookup after it must return the new
    // payload.
    ASSERT_TRUE(store(c.get(), filekey(), payload));
    EXPECT_EQ(lookup(c.get(), filekey()).payload, payload);
}

INSTANTIATE_TEST_SUITE_P(rows, placedtable, testing::ValuesIn(placedcases), casename());

// Folders that cannot be used: one reason, and every lookup a miss.
struct foldercase {
    // The row's name.
    const char *name;
    // Builds the path under the scratch folder and returns it.
    std::string (*make)(const fs::path &scratch);
    // The one warning expected, word for word.
    const char *warning;
    // What startcache is expected to return: true only for the folder that exists but cannot be
    // written.
    bool started;
};

// A missing path and a path under a regular file both read as "no such folder". A regular file
// reads as "not a folder". For these rows startcache returns false. Mode 0500 lets the owner read
// and enter the folder but not write in it, so startcache succeeds and the first store fails.
const foldercase foldercases[] = {
    {"missing", [](const fs::path &s) { return (s / "none").string(); },
     "no such folder: lookups miss and nothing is stored", false},
    {"under a regular file",
     [](const fs::path &s) {
         writebytes(s / "file", "x");
         return (s / "file" / "cache").string();
     },
     "no such folder: lookups miss and nothing is stored", false},
    {"a regular file",
     [](const fs::path &s) {
         writebytes(s / "file", "x");
         return (s / "file").string();
     },
     "not a folder: lookups miss and nothing is stored", false},
    {"read only",
     [](const fs::path &s) {
         fs::create_directory(s / "cache");
#ifndef _WIN32
         chmod((s / "cache").c_str(), 0500);
#endif
         return (s / "cache").string();
     },
     "cannot make a file in it (Permission denied): nothing more is stored", true},
};

class foldertable : public testing::TestWithParam<foldercase> {};

TEST_P(foldertable, givesOneReason)
{
    const foldercase &row = GetParam();
#ifdef _WIN32
    // Windows does not take permissions from chmod, so the read-only folder stays writable there.
    if (row.started)
        GTEST_SKIP() << "a folder's permissions, which Windows does not take from chmod";
#else
    // Root writes into a 0500 folder anyway, so the read-only row cannot fail as expected.
    if (row.started && geteuid() == 0)
        GTEST_SKIP() << "a folder that cannot be written, which root writes all the same";
#endif
    scratch folder;
    std::string path = row.make(folder.path);
    auto c = std::make_unique<measurecache>();
    // startcache is called directly here, since started drops its result.
    EXPECT_EQ(startcache(c.get(), path.c_str()), row.started);
    // Three rounds show that each later store and lookup fails too, not just the first.
    for (int k = 0; k < 3; k++) {
        EXPECT_FALSE(store(c.get(), filekey(), payload));
        EXPECT_NE(lookup(c.get(), filekey()).look, cachelook::hit);
    }
    const char *warning = cachewarning(c.get());
    // However many calls failed, one warning is handed out, with the expected text.
    ASSERT_NE(warning, nullptr);
    EXPECT_STREQ(warning, row.warning);
    // Reading the warning clears it: a second call returns null.
    EXPECT_EQ(cachewarning(c.get()), nullptr);
}

INSTANTIATE_TEST_SUITE_P(rows, foldertable, testing::ValuesIn(foldercases), casename());

// Stores of the same entry in a tight loop, in a process of their own
// (a thread on Windows, which has no fork). On Windows a reader that holds
// the entry open holds a store off for a while, until it gives up.
#ifdef _WIN32
constexpr int storesperwriter = 100;
#else
// 1500 stores per writer process.
constexpr int storesperwriter = 1500;
#endif

// Each writer opens its own cache on the shared folder. Store results are ignored, since a store
// that loses a race may fail.
void storemany(const std::string &folder, const std::string &bytes)
{
    auto c = started(folder);
    for (int k = 0; k < storesperwriter; k++)
        store(c.get(), memberkey(), bytes);
}

TEST(measurecache, twoWritersAndAReader)
{
    scratch folder;
    const std::string bytes = payloadof(cachepayloadroom, 3);
    // Counts writers still running. The threads decrement it on Windows; the reader decrements it
    // as it reaps each child elsewhere.
    std::atomic<int> running{2};
#ifdef _WIN32
    std::thread writers[2];
    for (std::thread &w : writers)
        w = std::thread([&] {
            storemany(folder.text(), bytes);
            running--;
        });
#else
    pid_t writers[2];
    for (pid_t &w : writers) {
        // A forked child runs the stores and leaves with _exit, which skips the test framework's
        // exit handlers that were copied into the child.
        w = fork();
        if (w == 0) {
            storemany(folder.text(), bytes);
            _exit(0);
        }
        // Checked only in the parent; a failed fork stops the test before the reader starts.
        ASSERT_GT(w, 0);
    }
#endif
    auto c = started(folder.text());
    long hits = 0;
    long wrong = 0;
    // The reader looks the key up as fast as it can while any writer is still running.
    while (running > 0) {
        looked found = lookup(c.get(), memberkey());
        hits += found.look == cachelook::hit;
        // A hit must carry exactly the stored bytes, and a miss may only be absent. Any cut,
        // bad-checksum or other look seen during the stores counts as wrong.
        wrong += found.look == cachelook::hit ? found.payload != bytes : found.look != cachelook::absent;
#ifndef _WIN32
        for (pid_t w : writers) {
            int status = 0;
            // WNOHANG polls without blocking. A child already reaped makes waitpid fail instead of
            // returning its id, so each writer lowers running once.
            if (w > 0 && waitpid(w, &status, WNOHANG) == w) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                running--;
            }
        }
#endif
    }
#ifdef _WIN32
    for (std::thread &w : writers)
        w.join();
#endif
    EXPECT_EQ(wrong, 0) << hits << " hits";
    EXPECT_EQ(lookup(c.get(), memberkey()).payload, bytes);
    // Every temporary became the entry: nothing else is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator()), 1);
}

#ifndef _WIN32

// The number of keys the killed writer stores in each pass.
constexpr int crashkeys = 12;

cachekey crashkey(int k)
{
    // Static so that the c_str pointers put into keys stay valid after crashkey returns.
    static const std::string paths[crashkeys] = {"/a/0", "/a/1", "/a/2", "/a/3", "/a/4",  "/a/5",
                                                 "/a/6", "/a/7", "/a/8", "/a/9", "/a/10", "/a/11"};
    cachekey key = filekey();
    key.path = paths[k].c_str();
    return key;
}

std::string crashpayload(int k)
{
    // Each key's payload has its own length and seed: from 90 bytes for key 0 up to 2840 for key
    // 11.
    return payloadof(static_cast<std::size_t>(k) * 250 + 90, k);
}

// A writer killed at random moments, after its first whole store, round
// after round: whatever entries it leaves, each accepted is the one stored.
TEST(measurecache, killedWritersLeaveNothingWrong)
{
    scratch folder;
    // A fixed seed, so the kill delays are the same on every run.
    std::minstd_rand random(29);
    for (int round = 0; round < 100; round++) {
        int ready[2];
        // The child writes one byte on this pipe once its first pass over all keys is done. The
        // parent waits for it, so every kill comes after each key has had a whole store.
        ASSERT_EQ(pipe(ready), 0);
        pid_t writer = fork();
        if (writer == 0) {
            close(ready[0]);
            auto c = started(folder.text());
            for (int pass = 0;; pass++) {
                for (int k = 0; k < crashkeys; k++)
                    store(c.get(), crashkey((k + round) % crashkeys), crashpayload((k + round) % crashkeys));
                // A failed write ends the child with status 1, which the parent's check for
                // SIGKILL reports.
                if (pass == 0 && write(ready[1], "r", 1) != 1)
                    _exit(1);
            }
        }
        ASSERT_GT(writer, 0);
        close(ready[1]);
        char byte = 0;
        EXPECT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        // Waits up to 2999 microseconds, so the kill lands at a varying point in a store.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        // SIGKILL gives the writer no chance to finish or tidy up what it was writing.
        kill(writer, SIGKILL);
        int status = 0;
        waitpid(writer, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    auto c = started(folder.text());
    long entries = 0;
    // Counts the files named as entries; temporaries end in ".tmp" and are not counted.
    for (const fs::directory_entry &file : fs::directory_iterator(folder.path))
        entries += file.path().extension() == ".measure";
    long hits = 0;
    for (int k = 0; k < crashkeys; k++) {
        looked found = lookup(c.get(), crashkey(k));
        if (found.look == cachelook::hit) {
            hits++;
            EXPECT_EQ(found.payload, crashpayload(k)) << "key " << k;
        }
    }
    // Every file named as an entry is a whole entry of its key.
    EXPECT_EQ(hits, entries);
}

#endif

// Prune: each row a file of the folder, its age, and what a prune of 7
// days does to it and counts.
struct prunecase {
    // The row's name.
    const char *name;
    // Other names are created as is in the scratch folder.
    const char *file; // "entry" or "temporary" for one the cache makes
    // True to make a folder of that name rather than a file.
    bool folder;
    // How long ago the file's modification time is set.
    long hours;
    // Whether the file must still exist after the prune.
    bool stays;
    // The counts the prune must report for this one file.
    long removed, kept, temporaries;
};

// With a 7-day prune, an entry 10 days old is removed and one 3 days old is kept. A temporary 2
// hours old is removed and counted as a temporary, while one just made is left alone. Names that
// do not exactly match the cache's patterns are never touched or counted, even at 100 days:
// upper-case hex, a 31-character hash, a temporary suffix with odd characters, or a folder with an
// entry's name.
const prunecase prunecases[] = {
    {"old entry", "entry", false, 24 * 10, false, 1, 0, 0},
    {"recent entry", "entry", false, 24 * 3, true, 0, 1, 0},
    {"old temporary", "temporary", false, 2, false, 0, 0, 1},
    {"fresh temporary", "temporary", false, 0, true, 0, 0, 0},
    {"another file", "notes.txt", false, 24 * 100, true, 0, 0, 0},
    {"upper-case hash", "0123456789ABCDEF0123456789ABCDEF.measure", false, 24 * 100, true, 0, 0, 0},
    {"short hash", "0123456789abcdef0123456789abcde.measure", false, 24 * 100, true, 0, 0, 0},
    {"odd temporary", "0123456789abcdef0123456789abcdef.measure.a_b.tmp", false, 24 * 100, true, 0, 0, 0},
    {"entry's name, a folder", "0123456789abcdef0123456789abcdef.measure", true, 24 * 100, true, 0, 0, 0},
};

class prunetable : public testing::TestWithParam<prunecase> {};

TEST_P(prunetable, prunes)
{
    const prunecase &row = GetParam();
    scratch folder;
    auto c = started(folder.text());
    fs::path file = folder.path / row.file;
    if (std::strcmp(row.file, "entry") == 0) {
        ASSERT_TRUE(store(c.get(), filekey(), payload));
        file = cacheentrypath(c.get(), filekey());
    } else if (std::strcmp(row.file, "temporary") == 0) {
        // A temporary's name is the entry's name plus a fixed suffix of the shape the cache's
        // temporaries take.
        file = cacheentrypath(c.get(), filekey()) + std::string(".host-42-0badf00d-7.tmp");
        writebytes(file, payload);
    } else if (row.folder) {
        fs::create_directory(file);
    } else {
        writebytes(file, payload);
    }
    age(file, std::chrono::hours(row.hours));
    // The prune works on the folder alone, without the started cache.
    cachepruned pruned = cacheprune(folder.text().c_str(), 7);
    EXPECT_EQ(fs::exists(file), row.stays);
    EXPECT_EQ(pruned.removed, row.removed);
    EXPECT_EQ(pruned.kept, row.kept);
    EXPECT_EQ(pruned.temporaries, row.temporaries);
    // keptbytes counts the kept entry's size, and 0 when nothing is kept.
    EXPECT_EQ(pruned.keptbytes, row.kept == 1 ? fs::file_size(file) : 0);
    EXPECT_FALSE(pruned.failed) << pruned.why;
}

INSTANTIATE_TEST_SUITE_P(rows, prunetable, testing::ValuesIn(prunecases), casename());

// A hit marks its entry used, so that prune keeps it.
TEST(measurecache, aHitKeepsItsEntry)
{
    scratch folder;
    auto c = started(folder.text());
    ASSERT_TRUE(store(c.get(), filekey(), payload));
    ASSERT_TRUE(store(c.get(), memberkey(), payload));
    // Both entries are made 10 days old, past the 7-day prune.
    age(cacheentrypath(c.get(), filekey()), std::chrono::hours(24 * 10));
    age(cacheentrypath(c.get(), memberkey()), std::chrono::hours(24 * 10));
    // The hit on filekey is what makes the prune keep that entry while it removes the member's.
    EXPECT_EQ(lookup(c.get(), filekey()).look, cachelook::hit);
    cachepruned pruned = cacheprune(folder.text().c_str(), 7);
    EXPECT_EQ(pruned.kept, 1);
    EXPECT_EQ(pruned.removed, 1);
    EXPECT_EQ(lookup(c.get(), filekey()).look, cachelook::hit);
    EXPECT_EQ(lookup(c.get(), memberkey()).look, cachelook::absent);
}

TEST(measurecache, prunesAMissingFolderWithAReason)
{
    scratch folder;
    // A folder that does not exist makes the prune fail with a reason, rather than report nothing
    // pruned.
    cachepruned pruned = cacheprune((folder.path / "none").string().c_str(), 7);
    EXPECT_TRUE(pruned.failed);
    EXPECT_NE(std::string(pruned.why).find("the folder cannot be read"), std::string::npos) << pruned.why;
}

// A file's size and time to the system's step, 100 ns on Windows, in
// seconds since 1970.
TEST(measurecache, stampsSizeAndTime)
{
    scratch folder;
    fs::path file = folder.path / "archive.rib";
    writebytes(file, "Sphere 1 -1 1 360\n");
    // The last value is above what a signed 32-bit count of seconds holds. Nanoseconds of
    // 123456700 fit Windows' 100 ns step exactly, so every system reads back the same value.
    for (std::int64_t seconds : {1712345678LL, 1712345679LL, 4102444800LL}) {
        settime(file, seconds, 123456700);
        cachekey key;
        ASSERT_TRUE(stampkey(&key, file.string().c_str()));
        // 18 is the length of the text written above, its line feed included.
        EXPECT_EQ(key.size, 18U);
        EXPECT_EQ(key.seconds, seconds);
        EXPECT_EQ(key.nanoseconds, 123456700U);
    }
    cachekey key;
    // stampkey refuses a folder, and then a missing path.
    EXPECT_FALSE(stampkey(&key, folder.text().c_str()));
    EXPECT_FALSE(stampkey(&key, (folder.path / "none").string().c_str()));
}

// A measure read back from its payload, field for field, doubles bit for bit.
struct measurecase {
    // The row's name.
    const char *name;
    // Builds the measure to write.
    archivemeasure (*make)();
};

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

archivemeasure allnotes()
{
    // Value-initialised, so every field not set here is zero or false and why is an empty string.
    archivemeasure m{};
    m.found = true;
    // A measured box whose values are not all round in binary.
    m.extent = {{{-1, 1, 0, 5.2, -1, 1}}, true};
    primitivenotes &p = m.notes.primitives;
    // Every bit of unmeasured is set.
    p.unmeasured = 0xFFFFFFFFU;
    p.basis = p.displacementspace = p.weight = p.notanumber = p.count = p.missing = p.unreadname = true;
    m.notes.notfollowed = m.notes.instances = m.notes.claimed = true;
    // Includes -0.0 and values at both ends of the double range.
    m.notes.claim = {{-2, 2, -0.0, 4.000000000000001, 1e-300, 1e300}};
    return m;
}

// The rows cover a why holding a quote, a backslash and a line feed, and a why filling its buffer.
// They also cover doubles at their limits (negative zero, the smallest subnormal, both infinities,
// NaN of both signs), every note set, and one bit of unmeasured alone.
const measurecase measurecases[] = {
    {"not read",
     [] {
         archivemeasure m{};
         // The why holds characters that a line-based text has to carry without breaking its
         // lines.
         std::snprintf(m.why, sizeof m.why, "damaged gzip data at byte 4096: \"oak\\n\"\nsecond line");
         return m;
     }},
    {"longest why",
     [] {
         archivemeasure m{};
         // One byte short of the buffer, so the zero left by m{} ends the string.
         std::memset(m.why, 'w', sizeof m.why - 1);
         return m;
     }},
    {"a box",
     [] {
         archivemeasure m{};
         m.found = true;
         m.extent = {{{-1, 1, 0, 5.2, -1, 1}}, true};
         return m;
     }},
    {"extreme doubles",
     [] {
         archivemeasure m{};
         m.found = true;
         m.extent = {{{-0.0, 5e-324, std::numeric_limits<double>::max(), -inf, inf, 0.1}}, true};
         m.notes.claim = {{nan, -nan, 2.2250738585072014e-308, -1.7976931348623157e308, 1.0 / 3, 123456789.125}};
         return m;
     }},
    {"every note", allnotes},
    {"one note",
     [] {
         archivemeasure m{};
         m.found = true;
         m.notes.primitives.unmeasured = 1U << 18;
         return m;
     }},
};

// Compares the six doubles byte for byte, so -0.0 differs from 0.0 and a NaN matches only a NaN
// with the same bits.
bool samedoubles(const double *a, const double *b)
{
    return std::memcmp(a, b, 6 * sizeof(double)) == 0;
}

// Checks each field on its own, so a failure names the field that differs.
void expectsame(const archivemeasure &a, const archivemeasure &b)
{
    const primitivenotes &p = a.notes.primitives;
    const primitivenotes &q = b.notes.primitives;
    EXPECT_EQ(a.found, b.found);
    EXPECT_STREQ(a.why, b.why);
    EXPECT_EQ(a.extent.measured, b.extent.measured);
    EXPECT_TRUE(samedoubles(a.extent.box.v, b.extent.box.v));
    EXPECT_EQ(p.unmeasured, q.unmeasured);
    EXPECT_EQ(p.basis, q.basis);
    EXPECT_EQ(p.displacementspace, q.displacementspace);
    EXPECT_EQ(p.weight, q.weight);
    EXPECT_EQ(p.notanumber, q.notanumber);
    EXPECT_EQ(p.count, q.count);
    EXPECT_EQ(p.missing, q.missing);
    EXPECT_EQ(p.unreadname, q.unreadname);
    EXPECT_EQ(a.notes.notfollowed, b.notes.notfollowed);
    EXPECT_EQ(a.notes.instances, b.notes.instances);
    EXPECT_EQ(a.notes.claimed, b.notes.claimed);
    EXPECT_TRUE(samedoubles(a.notes.claim.v, b.notes.claim.v));
}

class measuretable : public testing::TestWithParam<measurecase> {};

// Through the cache and back, and no text but the whole one read.
TEST_P(measuretable, roundTrips)
{
    const measurecase &row = GetParam();
    archivemeasure m = row.make();
    // A buffer of exactly cachepayloadroom bytes, so any measure that writes into it also fits in
    // a cache entry.
    char text[cachepayloadroom];
    // writemeasure returns the length written, and 0 when the buffer is too small.
    std::size_t n = writemeasure(m, text, sizeof text);
    ASSERT_GT(n, 0U);
    scratch folder;
    auto c = started(folder.text());
    ASSERT_TRUE(cachestore(c.get(), memberkey(), text, n));
    looked found = lookup(c.get(), memberkey());
    ASSERT_EQ(found.look, cachelook::hit);
    archivemeasure back{};
    ASSERT_TRUE(readmeasure(found.payload.data(), found.payload.size(), &back));
    expectsame(m, back);
    // Every prefix shorter than the whole text must be rejected, the empty one included.
    for (std::size_t k = 0; k < n; k++)
        EXPECT_FALSE(readmeasure(text, k, &back)) << "the first " << k << " bytes";
    // One byte less than the text needs makes writemeasure return 0.
    EXPECT_EQ(writemeasure(m, text, n - 1), 0U);
}

INSTANTIATE_TEST_SUITE_P(rows, measuretable, testing::ValuesIn(measurecases), casename());

} // namespace
