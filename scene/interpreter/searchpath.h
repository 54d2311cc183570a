// SPDX-License-Identifier: MIT
// Where a file that a scene names is looked for: the folders of the
// scene's Option "searchpath" "archive", then the folder the user gives
// (else the current folder), then the folder of the file that names it. A
// name A.zip!B is member B of the zip file A. A folder of the machine that
// wrote the scene is looked for where --dirmap says.
#ifndef PROCBOX_SCENE_SEARCHPATH_H
#define PROCBOX_SCENE_SEARCHPATH_H

#include "sysfile.h"
#include "variables.h"

#include <cstddef>
#include <cstdint>
#include <string>

constexpr std::size_t searchpathroom = 4096;
constexpr int pathnoteroom = 16;
constexpr std::size_t pathnotebytes = 2048;

// An entry of the search path that leads nowhere, and why: said when an
// archive is then not found.
struct pathnote {
    const char *file; // where the Option stands
    std::uint64_t line;
    std::uint32_t at; // the entry as written, then why, in the notes' text
    std::uint32_t length, whylength;
};

struct archivepath {
    // The folders followed, each that exists, parted by ':'; @ stands for
    // the default.
    char folders[searchpathroom];
    int notecount;
    pathnote notes[pathnoteroom];
    std::size_t noteused;
    char notetext[pathnotebytes];
};

// Where the Option that sets a search path stands, and what its
// variables stand for.
struct pathsetting {
    const variables *user;
    char marker; // what begins a variable; 0: none is substituted
    const char *file;
    std::uint64_t line;
};

// Empties the path.
void clearsearchpath(archivepath *path);

// Copies what is used of a path.
void copysearchpath(archivepath *to, const archivepath &from);

// A new search path from an Option's value: & stands for the path before
// it, @ for the default, and ':' parts folders (but for the colon of a
// drive: a letter at the start of a folder, a colon and a slash, / or \,
// as a scene written on Windows names them). Variables are substituted in
// each folder, and a folder of another machine mapped; a folder that
// does not exist, or names a variable that is not set, is noted and left
// out. Returns false when it does not fit in the room.
bool setsearchpath(archivepath *path, const char *value, std::size_t length, const pathsetting &setting);

// Takes --dirmap FROM=TO; false, with why, when it is not one or the
// table is full.
bool adddirmap(const char *assignment, std::string *why);

// The --dirmap pairs given, a line FROM=TO for each.
std::string dirmapstext();

// The name (length bytes) of another machine as it is found here: TO and
// what follows FROM, for the longest --dirmap FROM it begins with, / and
// \ alike and a drive letter's case ignored; false when none fits.
bool mappedname(const char *name, std::size_t length, std::string *out);

// Finds the file name as the scene names it: the path to open in out
// (room bytes), true when there is such a file. When there is none,
// *other, if given, says what the first path tried that is not a regular
// file is: pathkind::nothing when there is no such path.
bool findfile(const char *name, std::size_t length, const char *searchpath, const char *userfolder,
              const char *namingfile, char *out, std::size_t room, pathkind *other = nullptr);

#endif
