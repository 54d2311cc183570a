// SPDX-License-Identifier: MIT
// The variables a scene's strings name, $NAME or ${NAME}: the value that
// --define gives, else Option "user"'s, else the environment's. A name
// user:X is Option "user"'s X alone (or --define's X). Both tables are of
// fixed size: a value past them is not kept, and the caller says so.
#ifndef PROCBOX_SCENE_VARIABLES_H
#define PROCBOX_SCENE_VARIABLES_H

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int variableroom = 128;
constexpr std::size_t variabletextroom = 16 << 10;

struct variable {
    std::uint32_t at; // its name, then its value, in the text
    std::uint32_t namelength, valuelength;
};

struct variables {
    int count = 0;
    std::size_t used = 0;
    variable items[variableroom];
    char text[variabletextroom];
};

// Sets name to value. A value set at index scope or later, within the
// scope that is open, is replaced; one set before it is hidden until the
// scope ends and the table is cut back to it. False when the table is full.
bool setvariable(variables *v, const char *name, std::size_t namelength, const char *value, std::size_t valuelength,
                 int scope);

// Takes NAME=VALUE from the command line into the defines, which win over
// the scene's and the environment's; false, with why, when it is not one
// or the table is full.
bool definevariable(const char *assignment, std::string *why);

// The length of the variable name at p (before e): a letter or _, then
// letters, digits and _; after "user:" a second such name. 0: none.
std::size_t variablename(const char *p, const char *e);

// The variable that a reference names, from p (before e), just after the
// marker that begins it: NAME or {NAME}. Returns where what follows it
// begins, p when p begins none.
const char *variablereference(const char *p, const char *e, const char **name, std::size_t *length);

// The value of the variable name (length bytes), nullptr when none is
// set; the value stays until the next call.
const char *variablevalue(const variables &user, const char *name, std::size_t length, std::size_t *valuelength);

// How many times variablevalue has asked --define or the environment,
// which lie outside the files read: a measure that did depends on the run.
long outsidelookups();

struct substitution {
    std::size_t length; // of the text written
    bool whole;         // it fitted in the room
    const char *unset;  // the first variable named that is not set, in the text; nullptr: none
    std::size_t unsetlength;
};

// Writes text into out (room bytes, a zero byte after) with each variable
// that marker begins ($NAME, ${NAME}) replaced by its value; one that is
// not set stays as written. A marker of 0 substitutes nothing.
substitution substitute(const variables &user, char marker, const char *text, std::size_t length, char *out,
                        std::size_t room);

#endif
