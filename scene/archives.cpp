// SPDX-License-Identifier: MIT
#include "archives.h"

#include "searchpath.h"
#include "sysfile.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// FNV-1a, on from h.
std::uint64_t hashed(std::uint64_t h, const char *p, std::size_t n)
{
    // Each byte is folded in by xor, then multiplied by the FNV-1a 64-bit prime; with n of 0 the
    // hash comes back unchanged.
    for (std::size_t k = 0; k < n; k++)
        h = (h ^ static_cast<unsigned char>(p[k])) * 1099511628211ULL;
    return h;
}

// The FNV-1a 64-bit offset basis: every key starts from it.
constexpr std::uint64_t hashstart = 14695981039346656037ULL;

// 0 stands for an empty entry.
std::uint64_t nonzero(std::uint64_t h)
{
    // A hash that comes out as 0 becomes 1, so a slot whose key is 0 always reads as empty, as
    // startarchives leaves every slot.
    return h == 0 ? 1 : h;
}

std::uint64_t keyof(const std::string &identity)
{
    return nonzero(hashed(hashstart, identity.data(), identity.size()));
}

// The terminating zero of each text goes in too, so that no two triples
// run together into the same bytes.
std::uint64_t keyofname(const char *name, std::size_t length, const char *searchpath, const char *namingfile)
{
    // The name is hashed by its length, not up to a zero, so it need not be terminated.
    std::uint64_t h = hashed(hashstart, name, length);
    // A zero byte after the name, and the searchpath hashed with its own terminator, keep "ab" in
    // "c" apart from "a" in "bc".
    h = hashed(h, "", 1);
    h = hashed(h, searchpath, std::strlen(searchpath) + 1);
    return nonzero(hashed(h, namingfile, std::strlen(namingfile)));
}

// Every call overwrites a->missing, so the reference it returns holds only until the next lookup
// that is not found.
const archivemeasure &notfound(archives *a, filekind other)
{
    a->missing = archivemeasure{};
    const char *why = other == folderfile  ? "it is a folder, not a file"
                      : other == otherfile ? "it is not a regular file: a pipe or a device is not read"
                                           : "no such file where archives are looked for";
    std::snprintf(a->missing.why, sizeof a->missing.why, "%s", why);
    return a->missing;
}

// m is reset first, so a read that fails leaves found false and why set; the one shared measuring
// state is started again for each file.
void measure(archives *a, const char *path, archivemeasure *m)
{
    *m = archivemeasure{};
    stateoptions options;
    options.measuring = true;
    options.searchfolder = a->searchfolder;
    options.quiet = a->quiet;
    scenestate *measuring = &a->measuring;
    startstate(measuring, options, path);
    std::string why;
    if (!readfilethrough(measuring, path, &why)) {
        std::snprintf(m->why, sizeof m->why, "%s", why.c_str());
        return;
    }
    m->found = true;
    m->extent = measuring->extent;
    m->notes = measuring->measured;
    // Only files read through are counted.
    a->measured++;
}

} // namespace

// Must come before any measurearchive: zeroing the keys empties both caches.
void startarchives(archives *a, const char *searchfolder, bool quiet)
{
    a->searchfolder = searchfolder;
    a->quiet = quiet;
    a->measured = 0;
    for (archiveentry &e : a->entries)
        e.key = 0;
    for (namedarchive &n : a->names)
        n.key = 0;
}

const archivemeasure &measurearchive(archives *a, const char *name, std::size_t length, const char *searchpath,
                                     const char *namingfile)
{
    // The names cache maps a name, searchpath and naming file to the file it found, with one slot
    // per key modulo archiveroom; a colliding key simply replaces the slot.
    std::uint64_t namekey = keyofname(name, length, searchpath, namingfile);
    namedarchive &n = a->names[namekey % archiveroom];
    if (n.key == namekey) {
        // A file key of 0 records a search that failed, and other keeps why, so the same failure
        // is reported without searching again.
        if (n.file == 0)
            return notfound(a, n.other);
        archiveentry &e = a->entries[n.file % archiveroom];
        // The file's measure slot may since hold another file, and then the search and measure run
        // again.
        if (e.key == n.file)
            return e.measure;
    }
    char path[4096];
    // Set before findfile, so a failed search is remembered as not found.
    n.key = namekey;
    n.file = 0;
    if (!findfile(name, length, searchpath, a->searchfolder, namingfile, path, sizeof path, &n.other))
        return notfound(a, n.other);
    // Keyed by the file's identity, so two names that reach one file share one measure.
    n.file = keyof(fileidentity(path));
    archiveentry &e = a->entries[n.file % archiveroom];
    // The file is read only when its slot does not already hold it.
    if (e.key != n.file) {
        e.key = n.file;
        measure(a, path, &e.measure);
    }
    return e.measure;
}
