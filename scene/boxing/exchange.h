// SPDX-License-Identifier: MIT
// The exchange with procbox: starting it and reading its greeting, moving
// bytes with a deadline, a request in strict turns, and the one place
// where what went wrong with procbox is worded. The queue, the tests and
// the ping-pong benchmark all talk to procbox through it, never through
// the transport.
#ifndef PROCBOX_SCENE_EXCHANGE_H
#define PROCBOX_SCENE_EXCHANGE_H

#include "transport.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Starts the program words[0] with the words after it (the array ends with
// nullptr) and reads its greeting; each wait lasts at most timeout
// seconds. False, with the reason in why, when it cannot be started or
// does not greet as procbox does.
bool startprocbox(procboxchild *c, const char *const *words, double timeout);

// Reads the greeting of a procbox just started, waiting at most its
// timeout: false, with the reason in why, when it does not greet as
// procbox does.
bool awaitgreeting(procboxchild *c);

// Writes what procbox takes of send[0, sendsize) and reads what it has
// sent into receive[0, room), setting *sent and *received; with wait,
// waits until something moves, at most until the deadline, a time on
// clocknow's clock.
exchangeresult transferby(procboxchild *c, const char *send, std::size_t sendsize, std::size_t *sent, char *receive,
                          std::size_t room, std::size_t *received, bool wait, double deadline);

// The same, waiting at most the timeout from now.
exchangeresult transfer(procboxchild *c, const char *send, std::size_t sendsize, std::size_t *sent, char *receive,
                        std::size_t room, std::size_t *received, bool wait);

// Ends procbox's input, so that it finishes and exits.
void endinput(procboxchild *c);

// Waits, at most until the deadline or the timeout from now, for procbox
// to exit: false if it still runs.
bool awaitexitby(procboxchild *c, double deadline);
bool awaitexit(procboxchild *c);

// Kills procbox if it still runs, and waits for it.
void stopprocbox(procboxchild *c);

// Sends one line and reads the reply up to and including its 0xFF byte, in
// strict turns: false, with the reason in why, when procbox fails. The
// reply is handed back without its 0xFF byte.
bool askprocbox(procboxchild *c, const std::string &line, std::string *reply);

// What went wrong with procbox, each worded here and nowhere else.
enum class procboxfault {
    nogreeting,    // no greeting came within the timeout
    badgreeting,   // a first line other than procbox's
    endedgreeting, // procbox ended before it finished its greeting
    pastgreeting,  // more than the greeting came unasked
    notread,       // a request was not read within the timeout
    noreplycame,   // a reply was not finished within the timeout
    endedunread,   // procbox ended before it read a request
    endedreplying, // procbox ended before it finished a reply
    answeredearly, // a reply came before its request was sent whole
    endedidle,     // procbox ended with nothing asked of it
    pastreply,     // more than a reply came
    longreply,     // a reply far longer than any box
    noexit,        // procbox did not exit after its input ended
    badexit,       // procbox exited with a failure at the end of its input
};

// The fault of a request whose reply procbox did not finish: it stalled,
// or ended, before or after it read the whole request.
procboxfault unfinished(exchangeresult result, bool read);

// Words a fault into c->why. at is the byte offset of the request that it
// concerns, or -1 for a request in strict turns; bytes is what the fault
// counts, for a reply far too long.
void procboxfailed(procboxchild *c, procboxfault f, std::int64_t at = -1, std::uint64_t bytes = 0);

// The words for a text as a message shows it: printable ASCII as it is,
// the rest escaped, between quotes.
std::string quotedbytes(const char *bytes, std::size_t length);

#endif
