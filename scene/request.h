// SPDX-License-Identifier: MIT
#ifndef PROCBOX_SCENE_REQUEST_H
#define PROCBOX_SCENE_REQUEST_H

#include "filter.h"
#include "ribtokens.h"

#include <cstddef>

// Why a request is passed through without a box, in the order the summary
// lists them.
enum passreason {
    noreply,   // procbox's reply held no box
    toolong,   // its bound does not fit on one of procbox's lines
    toobig,    // its bytes pass requestcap
    manydefs,  // it holds more binary definitions, or bytes of them, than are kept
    nobound,   // no bound, or one of other than six values
    notnumber, // a bound value that is not a number
    shape,     // parameters of another layout
    cut,       // the text ends inside one of its strings or arrays
    passreasons
};

extern const char *const passreasontext[passreasons];

// procbox gets, for each request that has a bound, a line of our own that
// holds nothing but the bound: whatever the request's strings hold.
constexpr char lineprefix[] = "Procedural \"\" [] [";
constexpr char linesuffix[] = "]\n";
// The most bytes of bound text, the blanks between the values included,
// that such a line holds: procbox answers a longer line in pieces.
constexpr std::size_t boundroom = linelength - (sizeof lineprefix - 1) - (sizeof linesuffix - 1);

// A Procedural or Procedural2 request as its tokens come: what its box
// depends on, or why it cannot have one.
struct request {
    bool procedural2;
    int parameters; // tokens after its name, an array counting as one
    bool inarray;
    bool boundarray; // the open array is a bound
    bool boundnamed; // Procedural2: the last parameter's name is a bound's
    bool cutoff;     // the text ended inside a string
    bool found;      // a bound has been read
    int values;      // in the last bound read
    bool numbers;    // every value of it is a number
    bool overlong;   // its texts do not fit in boundroom
    bool othershape;
    std::size_t boundlength;
    char bound[boundroom]; // its first six values' texts, a blank between two
};

// Starts a request named by the word name, which must be Procedural or
// Procedural2.
void beginrequest(request *q, bool procedural2);

// Whether a word is a request's name that procbox-scene boxes: 1 for
// Procedural, 2 for Procedural2, 0 for anything else.
int requestname(const char *bytes, std::size_t length);

// Takes in the request's next token or piece: a string, a word, or a
// bracket. White space and comments do not come here.
void addtoken(request *q, const ribtoken &t);

// At the request's end: passreasons when it has a bound to box, else the
// reason why not.
passreason settlerequest(request *q, bool atend);

// Writes the line that procbox is sent for a request that has a bound;
// returns its length, line feed included.
std::size_t requestline(const request &q, char *line);

// Whether text is a number as RIB writes one: a sign, digits with at most
// one decimal point and an exponent.
bool ribnumber(const char *text, std::size_t length);

#endif
