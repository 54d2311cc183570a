// SPDX-License-Identifier: MIT
#ifndef PROCBOX_SCENE_EXCHANGE_H
#define PROCBOX_SCENE_EXCHANGE_H

#include <cstddef>
#include <string>

// A running procbox and our ends of its pipes. Both ends are used without
// blocking, so that neither side can wait on the other for ever: a write
// that procbox does not take and a read that it does not feed each wait at
// most timeout seconds.
struct procboxpipes;

struct procboxchild {
#ifdef _WIN32
    procboxpipes *pipes = nullptr; // the process and its overlapped pipes
#else
    long pid = -1;
    int to = -1;   // procbox's standard input
    int from = -1; // its standard output
#endif
    // In place of a process, for tests and fuzzing: given the bytes sent,
    // returns what procbox would answer them with.
    std::string (*standin)(const char *bytes, std::size_t size, void *state) = nullptr;
    void *standinstate = nullptr;
    std::string standinanswers; // not read yet

    double timeout = 30;
    bool running = false;
    bool exited = false;
    int status = 0;       // exit status, or the negated signal that ended it
    char why[512] = "";   // what went wrong, for the caller's message
    std::string greeting; // procbox's first line, as it came

    procboxchild() = default;
    procboxchild(const procboxchild &) = delete;
    procboxchild &operator=(const procboxchild &) = delete;
    // A procbox still running is killed.
    ~procboxchild();
};

// Starts the program words[0] with the words after it (the array ends with
// nullptr), its standard input and output piped to us, and reads its
// greeting. On POSIX, procbox's standard error is errfd when that is 0 or
// more, and its standard input stdinfd. False, with the reason in why,
// when it cannot be started or does not greet as procbox does.
bool startprocbox(procboxchild *c, const char *const *words, double timeout, int errfd = -1, int stdinfd = -1);

// Makes c a stand-in for procbox that answers with answer, already greeted.
void startstandin(procboxchild *c, std::string (*answer)(const char *bytes, std::size_t size, void *state),
                  void *state);

enum exchangeresult {
    moved,   // bytes moved, or none were due
    stalled, // waited the timeout and nothing moved
    closed,  // procbox's output has ended
    refused, // procbox no longer reads its input
};

// Writes what procbox takes of send[0, sendsize) and reads what it has
// sent into receive[0, room), setting *sent and *received. With wait, it
// waits, at most the timeout, until something moves.
exchangeresult transfer(procboxchild *c, const char *send, std::size_t sendsize, std::size_t *sent, char *receive,
                        std::size_t room, std::size_t *received, bool wait);

// Ends procbox's input, so that it finishes and exits.
void endinput(procboxchild *c);

// Waits, at most the timeout, for procbox to exit: false if it still runs.
bool awaitexit(procboxchild *c);

// How procbox ended, for a message: "exited with status 3", "was killed by
// signal 9", or "closed its output" when it has not exited.
std::string howitended(const procboxchild &c);

// The words that end a message about a wait that timed out: " within 30
// seconds".
std::string within(const procboxchild &c);

// Kills procbox if it still runs, and waits for it.
void stopprocbox(procboxchild *c);

// The process and its pipes, one of each for each platform: starts it
// without reading its greeting, moves bytes, ends its input, waits for its
// exit and kills it.
bool launchprocbox(procboxchild *c, const char *const *words, int errfd, int stdinfd);
exchangeresult transferpipes(procboxchild *c, const char *send, std::size_t sendsize, std::size_t *sent, char *receive,
                             std::size_t room, std::size_t *received, bool wait);
void endpipes(procboxchild *c);
bool awaitprocess(procboxchild *c);
void killprocess(procboxchild *c);

// Sends one line and reads the reply up to and including its 0xFF byte, in
// strict turns: false, with the reason in why, when procbox fails.
bool askprocbox(procboxchild *c, const std::string &line, std::string *reply);

// Where procbox-scene looks for procbox when not told: the procbox beside
// its own executable, else "procbox" found on the PATH.
std::string besideus(const char *argv0);

#endif
