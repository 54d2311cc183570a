// SPDX-License-Identifier: MIT
// An archive's measure through the shared cache of measurements: looked up
// under the archive's absolute path and stamp, taken before it is
// measured, and stored after only when neither it nor any file it read in
// place changed meanwhile, so that a hit gives what measuring would.
#ifndef PROCBOX_SCENE_CACHEDMEASURE_H
#define PROCBOX_SCENE_CACHEDMEASURE_H

#include "measurecache.h"
#include "measured.h"

#include <cstddef>
#include <memory>
#include <string>

struct zipmember;

constexpr std::size_t stamppathroom = 4096;
// The files read in place that one entry names: a measurement that reads
// more is not stored, and its archive is measured in each run.
constexpr int inplaceroom = 8;

// Which bytes a file held, in the cache key's terms: its absolute path (a
// zip member's A.zip!B), size and time, and a member's size and CRC-32.
struct filestamp {
    char path[stamppathroom];
    cachekey key; // its path and member point into path
};

// The files that one measurement read in place, each stamped before it
// was read. Stamped only while a cache is in use.
struct inplacefiles {
    zipmember *zip = nullptr; // the cache's, to read a member's stamp; nullptr: no cache
    int count = 0;
    bool unstorable = false; // too many, or one that could not be stamped
    filestamp files[inplaceroom];
};

// The cache as a run of --check uses it, with the room its stamps and
// payloads take, allocated once.
struct cachedmeasures {
    bool on = false;
    measurecache cache;
    filestamp archive; // the archive being measured, stamped before it is read
    bool stamped = false;
    filestamp again;  // a stamp taken after measuring, to compare
    filestamp nested; // a file read in place, as an entry names it
    std::unique_ptr<zipmember> zip;
    // What else decides where a file read in place is found: the folder
    // of --searchpath, made absolute, and the --dirmap pairs.
    std::string context;
    char payload[cachepayloadroom];
};

// Starts the cache in folder for a run whose --searchpath is searchfolder
// (nullptr: none): false, with the reason that cachewarning hands out,
// when it cannot be used; measures then pass it by.
bool startcachedmeasures(cachedmeasures *c, const char *folder, const char *searchfolder);

// Stamps the archive at path, then looks it up: true, with *m, on a hit
// whose payload reads back and whose files read in place are as they were.
bool lookupmeasure(cachedmeasures *c, const char *path, archivemeasure *m);

// Stores m, just measured from the archive that lookupmeasure stamped,
// when storable and nothing it read changed meanwhile. A measurement that
// warned is not storable, since a hit would not say it again, nor one
// that asked --define or the environment, which the key does not hold.
void storemeasure(cachedmeasures *c, const archivemeasure &m, bool storable, const inplacefiles &inplace);

// Notes, and stamps, a file that a measurement is about to read in place.
void noteinplace(inplacefiles *f, const char *path);

#endif
