// SPDX-License-Identifier: MIT
// The assembler: tokens become requests. It tells, for each token, which
// request it belongs to, so that a follower of the scene sees every request
// it looks for as its name and its tokens; and it settles each Procedural
// and Procedural2 request into one record: its bytes, the binary
// definitions among them, the bound that procbox's line carries or the
// reason why it has none, and how it sits among its neighbours. It owns
// that record and what it needs to build it, never the bytes themselves.
#ifndef PROCBOX_SCENE_ASSEMBLER_H
#define PROCBOX_SCENE_ASSEMBLER_H

#include "ribnumber.h"
#include "ribreader.h"

#include <cstddef>
#include <cstdint>

// Why a request is passed through without a box, in the order the summary
// lists them; none when it has a bound to box.
enum class passreason : unsigned char {
    noreply,   // procbox's reply held no box
    toolong,   // its bound does not fit on one of procbox's lines
    toobig,    // its bytes pass requestcap
    manydefs,  // it holds more binary definitions than are kept track of
    nobound,   // no bound, or one of other than six values
    notnumber, // a bound value that is not a number
    shape,     // parameters of another layout
    cut,       // the text ends inside one of its strings or arrays
    none,
};
constexpr int passreasons = static_cast<int>(passreason::none);

extern const char *const passreasontext[passreasons];

// A request whose bytes pass this many is passed through as it is read;
// so is a request whose white space and comments after its last token
// would take it past this many, or past gapcap of them: it has ended there.
constexpr std::uint64_t requestcap = 4 << 20;
constexpr std::uint64_t gapcap = 1 << 20;
// Binary definitions kept track of in one request, at most.
constexpr int spanroom = 256;

// procbox gets, for each request that has a bound, a line of our own that
// holds nothing but the bound: whatever the request's strings hold.
constexpr char lineprefix[] = "Procedural \"\" [] [";
constexpr char linesuffix[] = "]\n";
constexpr std::size_t lineframe = sizeof lineprefix - 1 + sizeof linesuffix - 1;

// Where a bound value's text comes from: an ASCII word, as it is; an
// encoded number, or one float of an encoded array, as ribencoding writes
// it.
enum class valueform : unsigned char { text, number, float32 };

struct boundvalue {
    std::uint64_t at;     // its bytes in the text
    std::uint64_t length; // of them
    std::uint64_t textlength;
    valueform form;
};

struct heldspan {
    std::uint64_t start, length;
};

// A Procedural or Procedural2 request, settled.
struct settledrequest {
    std::uint64_t start;  // its first byte in the text
    std::uint64_t length; // its bytes, from its name to the end of its last token
    std::uint64_t line;   // the line it starts on, when the reader counts them
    passreason reason;    // none when it has a bound to box
    boundvalue bound[6];
    std::size_t linelength;      // of procbox's line, line feed included
    const heldspan *definitions; // its binary definitions, in order
    int definitioncount;
    bool spaceafter; // white space or the end of the text follows it
    bool afterword;  // a byte of an ASCII word comes right before it
    // The bound's six values, read once, here, for a follower of the
    // scene: a bound found whole whose values are all numbers, whatever
    // else keeps the request from its box.
    bool valued;
    double values[6];
};

// What one token is to the scene.
struct requeststep {
    bool ended;   // a request looked for ended before this token: one that
                  // is boxed has settled into record
    bool settled; // that request is a Procedural or Procedural2 one
    bool begins;  // this token is the name of a request looked for; name says which
    bool held;    // a Procedural or Procedural2 begins: the text is held from its first byte
    bool within;  // this token belongs to the request looked for: its name or a parameter
    int name;
};

struct assembler;

// The names of requests looked for beside Procedural and Procedural2,
// which are names 0 and 1; nullptr ends the list. With values, a bound's
// values are read as well as its texts.
void startassembler(assembler *a, const char *const *names, bool values);

// Takes the next token; step says what it is.
void assemble(assembler *a, const ribtoken &t, requeststep *step);

// The text has ended: a request being read settles.
void endassembler(assembler *a, requeststep *step);

// Whether the reader should hand out every token: a request looked for is
// being read.
bool inrequest(const assembler &a);

// The settled request of the last step that settled one.
const settledrequest &settledof(const assembler &a);

// The most names looked for.
constexpr int namesroom = 64;

// A Procedural or Procedural2 request's bound as its tokens come.
struct boundstate {
    bool procedural2;
    int parameters; // tokens after its name, an array counting as one
    bool inarray;
    bool boundarray; // the open array is a bound
    bool boundnamed; // Procedural2: the last parameter's name is a bound's
    bool cutoff;     // the text ended inside a string
    bool found;      // a bound has been read
    bool othershape;
    bool readvalues;           // its values are read as well as its texts
    int values;                // in the last bound read, counted as far as seven
    numberstate number;        // how far the value being read is a number
    bool numbers;              // every value of it is a number
    std::uint64_t boundlength; // its texts, a blank between two
    boundvalue bound[6];
    bool valued; // every value so far has been read as a number
    double numbervalues[6];
};

struct assembler {
    const char *names[namesroom];
    std::size_t namelengths[namesroom];
    int namecount = 0;
    bool readvalues = false;   // a bound's values are read too
    int current = -1;          // the name of the request being read, or -1
    bool streaming = false;    // it passed requestcap and goes on as it is read
    std::uint64_t start = 0;   // its first byte
    std::uint64_t lastend = 0; // the end of its last token
    std::uint64_t end = 0;     // the end of the last token read
    std::uint64_t line = 0;
    bool afterword = false;
    bool gapspace = false; // white space begins what follows its last token
    boundstate bound;
    heldspan spans[spanroom]; // its binary definitions
    int spancount = 0;
    int gapspans = 0; // of them, those after its last token
    bool manyspans = false;
    bool gapoverflow = false; // definitions after its last token overflowed spans
    settledrequest record{};
};

#endif
