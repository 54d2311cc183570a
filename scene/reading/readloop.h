// SPDX-License-Identifier: MIT
// The one read loop: a file's tokens, from the reader through the
// assembler, each handed with what it is to the scene to a consumer (the
// queue to procbox, a follower of the scene's state, the measure of an
// archive). And the stack of files that a scene reads within each other:
// the file that ReadArchive names is pushed on top, read through the same
// loop with its own reader, assembler and buffers, and taken off at its
// end, so that memory is the same whatever the files hold.
#ifndef PROCBOX_SCENE_READLOOP_H
#define PROCBOX_SCENE_READLOOP_H

#include "assembler.h"
#include "ribinput.h"
#include "ribreader.h"

#include <cstddef>
#include <cstdint>
#include <string>

// What a consumer asks the reader and the assembler for.
struct readingasks {
    const char *const *names = nullptr; // requests looked for beside Procedural and Procedural2, nullptr-ended
    const char *initials = "P";         // their first letters, Procedural's among them
    bool values = false;                // a bound's values as well as its texts
    bool lines = false;                 // the line each request's name stands on
    bool runs = false;                  // words within an array as runs, taken apart by the consumer
};

// What takes the tokens of a text.
struct tokenconsumer {
    // Takes a token, and what the assembler says of it: false stops the
    // reading after it.
    bool (*token)(void *context, const ribtoken &t, const requeststep &step, const assembler &a);
    // Takes what the assembler settles where the text ends, or stops
    // being read, at the token t.
    void (*end)(void *context, const ribtoken &t, const requeststep &step, const assembler &a);
    void *context;
    readingasks asks;
};

// One file being read: its reader and assembler over an input.
struct filereading {
    ribinput *input = nullptr;
    ribreader reader;
    assembler requests;
};

// The buffers of a scene's own file, as the boxing or --check reads it:
// the reader's, and the log of the strings that binary RIB defines with
// its index, where the few hundred that a real scene uses over and over
// fit many times.
struct scenebuffers {
    char text[192 << 10];
    char log[128 << 10];
    std::uint64_t slots[8192];
};

// The reader's room in them.
readerroom roomof(scenebuffers *b);

// Starts reading the text of in through room, as asks says.
void startreading(filereading *f, ribinput *in, const readerroom &room, const readingasks &asks);

// The loop: hands each token to c until the text ends, cannot be read on,
// or c says stop; returns the last token read, of kind endoftext or fault
// when the text stopped it.
ribtoken readtokens(filereading *f, const tokenconsumer &c);

// The text has ended at last, the last token: the request being read
// settles, and c takes that step.
void endtokens(filereading *f, const tokenconsumer &c, const ribtoken &last);

// Whether the text stopped before its end at last, a fault of its own or
// of the input's: then why it did, and "byte offset N" where.
bool readfault(const filereading &f, const ribtoken &last, std::string *why, std::string *at);

// "cannot read NAME at byte offset N: why", when the text stopped before
// its end at last; empty when it did not.
std::string faultwords(const filereading &f, const ribtoken &last);

// Files read within each other, beyond the first.
constexpr int fileroom = 8;

// A file read in place: its own input, reader and assembler, and the
// strings it defines, in a log large enough that an exporter's whole frame
// (a few hundred strings) stays kept between two uses of a name, as in the
// scene's own file.
struct filelevel {
    ribinput input;
    filereading reading;
    char text[32 << 10];
    char log[64 << 10];
    std::uint64_t slots[4096];
};

// The files being read, outermost first, as fileidentity names them; and
// the names of the files read, which a record keeps for as long as the
// run: each once.
struct filestack {
    std::string identities[fileroom + 1];
    int depth = 0; // files read in place now
    char names[32 << 10];
    std::size_t namesused = 0;
};

// Starts a stack whose first file is the scene of that name ("standard
// input" for none), its names forgotten.
void startfiles(filestack *s, const char *scene);

// The name, kept for as long as the stack.
const char *keptname(filestack *s, const char *name);

// How reading a file in place went.
struct fileread {
    bool opened = false; // else why says why it was not read
    bool whole = false;  // read to its end; else why and at say where it stopped
    std::string why, at;
};

// Pushes the file at path, found already, reads it through the one loop
// to its end with c, and takes it off again: an empty text when it is
// one of the files being read, since a file that reads itself never ends.
fileread readfile(filestack *s, const char *path, const tokenconsumer &c);

#endif
