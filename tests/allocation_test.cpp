// SPDX-License-Identifier: MIT
// Counts the heap allocations made while the request loop runs, and those
// of whole runs of procbox. This binary replaces the C library's allocator
// entry points with counting ones, which catches operator new, stdio and
// everything else that reaches malloc; a whole run gets the same ones
// preloaded (countallocations.cpp).
#include "filter.h"
#include "settings.h"

#include "casename.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// A sanitizer brings its own allocator: counting beside it would mix two heaps.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PROCBOX_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define PROCBOX_SANITIZED 1
#endif
#endif

#if defined(__GLIBC__) && !defined(PROCBOX_SANITIZED)
#define PROCBOX_COUNTS_ALLOCATIONS 1

namespace {
bool counting;
long allocations;
} // namespace

#include "countingallocator.h"
#endif

namespace {

struct streamcase {
    const char *name;
    std::vector<const char *> words;
    // The i-th line of the input.
    std::string (*line)(int i);
    int few;
    int many;
};

// Every kind of line the loop tells apart, with bounds that differ from
// line to line.
std::string mixedline(int i)
{
    std::string n = std::to_string(i);
    switch (i % 5) {
    case 0:
        return "Procedural \"DelayedReadArchive\" [\"tree" + n + ".rib\"] [-" + n + " " + n + " -" + n + ".5 " + n +
               ".5 0 " + n + "e2]\n";
    case 1:
        return "Procedural \"RunProgram\" [\"gen\" \"options\"] [0 1 0 1 0 " + n + "]\n";
    case 2:
        return "Procedural \"a\" [] [0 1 0 1 " + n + "]\n";
    case 3:
        return "\n";
    default:
        return "Procedural \"a\" [] \"0 1 0 1 0 " + n + std::string("\"\0tail\n", 7);
    }
}

// Bound texts so long that one box outgrows every buffer on its way out.
std::string longboundline(int i)
{
    return "Procedural \"a\" [] [" + std::string(10000, static_cast<char>('1' + i % 9)) + " 1 0 1 0 1]\n";
}

// clang-format off
const char *const allelements[] = {
    "replace", "0",
    "linewidth", "0.01", "linecolor", "1", "0", "0",
    "cornerwidth", "0.05", "cornercolor", "0.5", "0.5", "0.5",
    "boxalpha", "0.25", "boxcolor", "0", "0", "1"};
// clang-format on

const streamcase cases[] = {
    {"defaults", {}, mixedline, 10, 10000},
    {"all elements echoed", {std::begin(allelements), std::end(allelements)}, mixedline, 10, 10000},
    {"long bounds", {std::begin(allelements), std::end(allelements)}, longboundline, 10, 1000},
};

// Heap allocations made by one run of the loop over count lines; the input
// is a temporary file, written before the count starts, and the output goes
// to /dev/null, so the output stream's own buffer is the only allocation the
// stdio side may make.
long allocationsfor(const streamcase &c, int count)
{
    boxsettings settings = settingsfor(c.words);

    std::string lines;
    for (int i = 0; i < count; i++)
        lines += c.line(i);
    std::FILE *in = inputfile(lines);
    std::FILE *out = std::fopen("/dev/null", "w");

#ifdef PROCBOX_COUNTS_ALLOCATIONS
    allocations = 0;
    counting = true;
#endif
    runfilter(settings, fileno(in), out);
#ifdef PROCBOX_COUNTS_ALLOCATIONS
    counting = false;
#endif
    std::fclose(in);
    std::fclose(out);
#ifdef PROCBOX_COUNTS_ALLOCATIONS
    return allocations;
#else
    return -1;
#endif
}

#ifdef PROCBOX_COUNTS_ALLOCATIONS
// Heap allocations of a whole run of the procbox binary over count lines,
// from before its main to its exit, as the counter preloaded into it
// tallies them; the output goes to /dev/null. -1 when procbox cannot be
// run or does not exit 0.
long runallocations(const streamcase &c, int count)
{
    std::string lines;
    for (int i = 0; i < count; i++)
        lines += c.line(i);
    std::FILE *in = inputfile(lines);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    char report[] = "/tmp/procbox-allocations-XXXXXX";
    int reportfd = mkstemp(report);
    if (in == nullptr || null < 0 || reportfd < 0)
        return -1;
    close(reportfd);

    std::vector<const char *> argv = {PROCBOX_PATH};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    argv.push_back(nullptr);
    // Nothing from the test's own environment, which might tune the
    // allocator.
    std::string preload = std::string("LD_PRELOAD=") + COUNTER_PATH;
    std::string reportto = std::string("PROCBOX_ALLOCATIONS=") + report;
    const char *environment[] = {preload.c_str(), reportto.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fileno(in), 0);
    posix_spawn_file_actions_adddup2(&actions, null, 1);
    pid_t pid = -1;
    int failed = posix_spawn(&pid, PROCBOX_PATH, &actions, nullptr, const_cast<char *const *>(argv.data()),
                             const_cast<char *const *>(environment));
    posix_spawn_file_actions_destroy(&actions);
    int status = -1;
    if (failed == 0)
        waitpid(pid, &status, 0);
    std::fclose(in);
    close(null);

    long allocations = -1;
    std::FILE *counted = std::fopen(report, "r");
    if (counted != nullptr) {
        if (status != 0 || std::fscanf(counted, "%ld", &allocations) != 1)
            allocations = -1;
        std::fclose(counted);
    }
    unlink(report);
    return allocations;
}
#endif

class allocationtable : public testing::TestWithParam<streamcase> {};

TEST_P(allocationtable, doNotGrowWithRequests)
{
#ifndef PROCBOX_COUNTS_ALLOCATIONS
    GTEST_SKIP() << "allocations are counted only with glibc's allocator";
#endif
    const streamcase &c = GetParam();
    long few = allocationsfor(c, c.few);
    long many = allocationsfor(c, c.many);
    // The streams' buffers are allocated on their first use: a count of 0
    // would mean the counting itself is broken.
    EXPECT_GT(few, 0);
    EXPECT_EQ(few, many) << c.few << " lines: " << few << " allocations, " << c.many << " lines: " << many;
    // Exactly the output stream's buffer: a blocking output is written
    // through the stream it is, with no stream of procbox's own on top.
    EXPECT_EQ(few, 1);
}

// procbox makes one allocation per run, whatever the stream: the C++
// runtime's reserve for exceptions, before main. Its output goes through
// stdout and a static buffer, its input into static buffers.
TEST_P(allocationtable, aWholeRunAllocatesOnce)
{
#ifndef PROCBOX_COUNTS_ALLOCATIONS
    GTEST_SKIP() << "allocations are counted only with glibc's allocator";
#else
    const streamcase &c = GetParam();
    EXPECT_EQ(runallocations(c, c.few), 1) << c.few << " lines";
    EXPECT_EQ(runallocations(c, c.many), 1) << c.many << " lines";
#endif
}

INSTANTIATE_TEST_SUITE_P(streams, allocationtable, testing::ValuesIn(cases), casename());

} // namespace
