// SPDX-License-Identifier: MIT
// The expressions of IfBegin and ElseIf: defined(NAME), $NAME, ${NAME},
// $user:X and $(Frame); numbers, 'strings' and "strings", true and false;
// ( ), !, unary -, * /, + -, the comparisons == != < <= > >= and =~ (a
// match in which * and ? are wild), && and ||, in the order of C's.
// Values are numbers or texts: a text that reads as a number compares and
// counts as one.
#ifndef PROCBOX_SCENE_EXPRESSION_H
#define PROCBOX_SCENE_EXPRESSION_H

#include "variables.h"

#include <cstddef>

enum class truth { no, yes, unknown };

struct expressioncontext {
    const variables *user;
    bool inframe; // $(Frame) is the frame's number
    double frame;
};

struct evaluation {
    truth value;
    char why[160]; // what could not be evaluated, when unknown
};

// Evaluates the expression: unknown, with why, when it is not one of the
// above or names a variable that is not set.
evaluation evaluate(const char *text, std::size_t length, const expressioncontext &context);

#endif
