// SPDX-License-Identifier: MIT
// The options a scene sets that say where its files are: Option
// "searchpath" "archive", the values of Option "user", and Option
// "ribparse" "varsubst", which lets the scene's strings name variables.
// Set within a frame, they end with it, as every option does.
#ifndef PROCBOX_SCENE_SCENEOPTIONS_H
#define PROCBOX_SCENE_SCENEOPTIONS_H

#include "arguments.h"
#include "searchpath.h"
#include "variables.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct sceneoptions {
    variables user;
    char marker; // what begins a variable in the scene's strings; 0: none
    archivepath searchpath;
    bool fullsaid; // the user table's filling has been warned of
    // What a frame began with.
    bool inframe;
    int framecount;
    std::size_t frameused;
    char framemarker;
    archivepath framesearchpath;
};

void startsceneoptions(sceneoptions *o);

// Follows an Option request read at file and line; what cannot be
// followed is said in warning, left empty otherwise.
void setoption(sceneoptions *o, const requestargs &a, const char *file, std::uint64_t line, std::string *warning);

// A frame begins, or ends: its options with it.
void beginframeoptions(sceneoptions *o);
void endframeoptions(sceneoptions *o);

// The name of a file that the scene gives, its variables substituted, into
// out (room bytes), its length in outlength: false, with why, when a
// variable it names is not set or it does not fit.
bool resolvedname(const sceneoptions &o, const char *name, std::size_t length, char *out, std::size_t room,
                  std::size_t *outlength, std::string *why);

#endif
