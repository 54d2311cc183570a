// SPDX-License-Identifier: MIT
// Files written back in place: a temporary file beside each, with its
// permissions, renamed over it only once it is whole, or removed.
#ifndef PROCBOX_SCENE_REPLACING_H
#define PROCBOX_SCENE_REPLACING_H

#include <cstdio>
#include <string>

// The name of a temporary file beside path, in its folder, that no other
// run of procbox-scene takes.
std::string besidename(const char *path);

// Makes the temporary file at temporary, new (never one that is there),
// with the permissions of the file at path: nullptr with errno set.
std::FILE *createbeside(const char *temporary, const char *path);

// Puts the file at temporary in the place of the file at path, over it:
// false, with why, when the system refuses.
bool replacefile(const char *temporary, const char *path, std::string *why);

// Removes the file at path, as far as it can.
void removefile(const char *path);

#endif
