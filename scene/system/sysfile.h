// SPDX-License-Identifier: MIT
// What procbox-scene hands the system: paths to open for reading, which it
// holds in UTF-8, as Windows' wide functions take them in UTF-16; the one
// conversion each way, and the system's words for its errors.
#ifndef PROCBOX_SCENE_SYSFILE_H
#define PROCBOX_SCENE_SYSFILE_H

#include <string>

#include <cstdint>
#include <cstdio>

// Opens path for reading, as bytes, not inherited by procbox: a
// descriptor, or -1 with errno set.
int openreading(const char *path);

// Closes a descriptor that openreading gave.
void closefile(int fd);

// Makes a new file at path for writing, as bytes, not inherited by
// procbox, which must not hold it open; nullptr with errno set.
std::FILE *createfile(const char *path);

// What tells a file from every other whatever the names it goes by: its
// device and inode; on Windows its volume and index, or, where a handle
// does not tell those, its 128-bit id.
struct fileid {
    bool hasindex = false;
    std::uint64_t volume = 0, index = 0;
    bool hasid = false;
    std::uint64_t idvolume = 0; // 0: not known
    unsigned char id[16] = {};
};

// The identity of the regular file open as fd, or at path: false when it
// is not a regular file or its identity cannot be told.
bool regularfileid(int fd, fileid *id);
bool regularfileid(const char *path, fileid *id);

// Whether two identities are of one file.
bool samefile(const fileid &a, const fileid &b);

// What a path names: nothing yet (or what cannot be looked at), a regular
// file, a folder, or something else: a device (/dev/null, NUL on Windows),
// a pipe or a socket.
enum class pathkind { nothing, regularfile, folder, device };
pathkind whatisat(const char *path);

// Where a name A.zip!B parts the zip file A from its member B: its '!',
// the first after ".zip"; nullptr when it has none. The one place that
// splits such a name.
const char *zipbang(const char *name);

// What names the same file, whatever the path: the canonical path, a zip
// member's name after its zip file's; the path itself when it has none.
std::string fileidentity(const char *path);

// The path made absolute against the current folder, without resolving
// links, so that it says where the scene found the file (Windows' own
// making also drops "." and ".."); a zip member's name after its zip
// file's. Empty when the current folder cannot be told.
std::string absolutepath(const char *path);

#ifdef _WIN32
std::wstring widened(const std::string &utf8);
// The text in a code page, UTF-8 (65001) unless another is given.
std::string narrowed(const std::wstring &utf16, unsigned codepage = 65001);
// The system's words for a Windows error code.
std::string systemerror(unsigned long code);
#endif

#endif
