// SPDX-License-Identifier: MIT
// The archives that procedurals name, found where the scene's search path
// says and measured once per run however many procedurals name them: the
// extent of the geometry each holds, in its own space, or why it cannot be
// read.
#ifndef PROCBOX_SCENE_ARCHIVES_H
#define PROCBOX_SCENE_ARCHIVES_H

#include "cachedmeasure.h"
#include "follow.h"
#include "measure.h"
#include "measured.h"
#include "sysfile.h"

#include <cstddef>
#include <cstdint>

// Archives measured and kept at once, and names looked up: past them, an
// archive is measured again each time it is named.
constexpr int archiveroom = 4096;

// Where a name led: a real scene names one archive thousands of times, and
// the file system is asked once.
struct namedarchive {
    std::uint64_t file; // the key of the file found; 0: none was
    pathkind other;     // when none was, what stood in its place
};

// Two tables, each entry found from its key's slot on to the next free
// one (a key of 0). The keys lie apart from what they lead to, so that a
// search, and the start of a run, touch only their pages.
struct archives {
    const char *searchfolder = nullptr;
    bool quiet = false;
    long measured = 0;                      // archives measured in the run
    std::uint64_t measurekeys[archiveroom]; // of the file, as fileidentity names it
    archivemeasure measures[archiveroom];
    std::uint64_t namekeys[archiveroom]; // of the name, the search path and the naming file
    namedarchive names[archiveroom];
    archivemeasure spare{}; // an archive measured past the room, or one not found
    bool saidfull = false;
    bool saidzip = false;
    // What an archive is measured in, one at a time, touched only as far
    // as an archive needs.
    measurestate measure;
    // The cache of measures that runs share, when one is given.
    cachedmeasures caching;
};

void startarchives(archives *a, const char *searchfolder, bool quiet);

// Measures through the cache in folder, after startarchives: false when
// it cannot be used, and the run goes on without it (archivescachewarning
// says why).
bool usecache(archives *a, const char *folder);

// Why the cache could not be used, once a run; nullptr when it could, or
// once said.
const char *archivescachewarning(archives *a);

// The measure of the archive named name by a procedural in namingfile,
// under the scene's search path; it lasts until the next call.
const archivemeasure &measurearchive(archives *a, const char *name, std::size_t length, const char *searchpath,
                                     const char *namingfile);

// What a follower of the scene measures archives with.
archivemeasurer archivesmeasurer(archives *a);

// The key that the archive at path is kept under, for the tests that make
// archives whose keys share a slot.
std::uint64_t archivekey(const char *path);

#endif
