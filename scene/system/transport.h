// SPDX-License-Identifier: MIT
// The transport: how bytes reach a running procbox and come back, one
// interface with a way behind it for each system: a POSIX child process
// (transport_posix.cpp), a Windows one (transport_windows.cpp); the tests
// and the fuzzer add a stand-in in process. Only the exchange and the
// tests use it; each way owns its process and pipes.
#ifndef PROCBOX_SCENE_TRANSPORT_H
#define PROCBOX_SCENE_TRANSPORT_H

#include <cstddef>
#include <string>

enum class exchangeresult {
    moved,   // bytes moved, or none were due
    stalled, // the deadline passed and nothing moved
    closed,  // procbox's output has ended, or procbox has exited and sent all it will
    refused, // procbox no longer reads its input
};

struct procboxchild;

struct transportways {
    // Writes what procbox takes of send[0, sendsize) and reads what it has
    // sent into receive[0, room), setting *sent and *received; with wait,
    // waits until something moves, at most until the deadline.
    exchangeresult (*transfer)(procboxchild *c, const char *send, std::size_t sendsize, std::size_t *sent,
                               char *receive, std::size_t room, std::size_t *received, bool wait, double deadline);
    // Ends procbox's input, so that it finishes and exits.
    void (*endinput)(procboxchild *c);
    // Waits, at most until the deadline, for procbox to exit: false if it
    // still runs.
    bool (*awaitexit)(procboxchild *c, double deadline);
    // Kills procbox if it still runs, waits for it, and lets go of it.
    void (*stop)(procboxchild *c);
};

// A running procbox, or its stand-in.
struct procboxchild {
    const transportways *ways = nullptr;
    void *process = nullptr; // the way's own record
    double timeout = 30;
    bool running = false;
    bool exited = false;
    bool refused = false; // procbox stopped reading its input
    int status = 0;       // exit status, or the negated signal that ended it
    char why[512] = "";   // what went wrong, for the caller's message
    std::string greeting; // procbox's first line, as it came

    procboxchild() = default;
    procboxchild(const procboxchild &) = delete;
    procboxchild &operator=(const procboxchild &) = delete;
    // A procbox still running is killed.
    ~procboxchild();
};

// Seconds on a clock that only moves forward.
double clocknow();

// Starts the program words[0] with the words after it (the array ends with
// nullptr), its standard input and output piped to us. False, with the
// system's reason in why, when it cannot be started. While it runs, a
// signal that stops procbox-scene stops it too.
bool launchprocbox(procboxchild *c, const char *const *words);

// Where procbox-scene looks for procbox when not told: the procbox beside
// its own executable, else "procbox" found on the PATH.
std::string procboxbeside(const char *argv0);

#ifndef _WIN32
// A child process and our ends of its pipes, by its descriptor: -1 where
// it has none of ours. A procbox on POSIX is one of these.
struct childprocess {
    long pid = -1;
    int fd[3] = {-1, -1, -1};
};

// Where a child's standard descriptor comes from: a pipe whose other end is
// ours, the descriptor inherited as it is, none (closed), or a descriptor
// of ours.
constexpr int pipetous = -2;
constexpr int inherited = -1;
constexpr int closedfd = -3;

// Starts words[0], found on the PATH, with the words after it (the array
// ends with nullptr), in folder unless that is nullptr, its descriptors 0
// to 2 from source, with SIGPIPE's default action: 0, or the error that
// stopped it. The tests start their programs here too.
int spawnchild(const char *const *words, const int source[3], const char *folder, childprocess *child);

// Makes c the procbox of a child that spawnchild started with its standard
// input and output piped to us, which c then owns.
void takechild(procboxchild *c, const childprocess &child);
#endif

#endif
