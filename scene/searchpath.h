// SPDX-License-Identifier: MIT
// Where a file that a scene names is looked for: the folders of the
// scene's Option "searchpath" "archive", then the folder the user gives
// (else the current folder), then the folder of the file that names it. A
// name A.zip!B is member B of the zip file A.
#ifndef PROCBOX_SCENE_SEARCHPATH_H
#define PROCBOX_SCENE_SEARCHPATH_H

#include "sysfile.h"

#include <cstddef>

// A new search path from an Option's value: & stands for the path before
// it, @ for the default (the user's folder, else the current one), and
// ':' parts folders (but for a drive letter's colon). Returns false when
// it does not fit in room.
bool setsearchpath(char *path, std::size_t room, const char *value, std::size_t length);

// Finds the file name as the scene names it: the path to open in out
// (room bytes), true when there is such a file. When there is none,
// *other, if given, says what the first path tried that is not a regular
// file is: nothingthere when there is no such path.
bool findfile(const char *name, std::size_t length, const char *searchpath, const char *userfolder,
              const char *namingfile, char *out, std::size_t room, pathkind *other = nullptr);

#endif
