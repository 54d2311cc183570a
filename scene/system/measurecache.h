// SPDX-License-Identifier: MIT
// A cache of archive measurements in a folder that many processes, on many
// machines, share: one small file for each measurement, named from a hash
// of which bytes were measured, written whole under a temporary name and
// renamed, and trusted only when its checksum and its whole key match. It
// takes no locks. Whatever goes wrong makes a lookup a miss and a store
// nothing, so the cache never changes a result; once started it allocates
// nothing, its buffers fixed in the caller's record.
#ifndef PROCBOX_SCENE_MEASURECACHE_H
#define PROCBOX_SCENE_MEASURECACHE_H

#include <cstddef>
#include <cstdint>

// The version of measuring: whoever changes what a measurement finds, or
// how writemeasure writes it, adds one. It is part of the key, so entries
// of another release lie under other names, unused until pruned.
constexpr std::uint32_t measuringversion = 1;

// An entry's bytes at most, and its payload's.
constexpr std::size_t cacheentryroom = 4096;
constexpr std::size_t cachepayloadroom = 3072;
// The folder's path, in bytes, at most.
constexpr std::size_t cachefolderroom = 4096;
// A hit marks its entry used only when it was last marked longer ago than
// this, in seconds: prune counts days, and a busy entry is not written to
// on every hit.
constexpr long cachetouchafter = 3600;
// A temporary file older than this, in seconds, is a dead writer's.
constexpr long cachetemporaryage = 3600;

// Which bytes were measured, in terms that hold on every machine sharing
// the folder: never device or inode numbers, which differ between them.
struct cachekey {
    const char *path = "";         // absolute, as found (after --dirmap); a zip member's zip file
    std::uint64_t size = 0;        // the file's size and modification time, UTC since 1970, to
    std::int64_t seconds = 0;      // the nanosecond where the system tells it (100 ns on Windows):
    std::uint32_t nanoseconds = 0; // stampkey fills all three
    const char *member = nullptr;  // a zip member's name; nullptr for a file of its own
    std::uint64_t membersize = 0;  // the member's size and CRC-32, from the zip's directory
    std::uint32_t membercrc = 0;
    std::uint32_t version = measuringversion;
};

// What a lookup found. Every answer but hit is a miss; the others say why.
enum class cachelook : unsigned char {
    hit,
    off,          // the cache is off: its folder is missing or no folder
    absent,       // no entry under the key's name, or none that could be opened
    toolong,      // the key's text leaves no room for a payload in an entry
    cut,          // an entry cut short, grown, or not laid out as the cache lays one out
    badchecksum,  // an entry whose text does not give its checksum
    otherversion, // an entry of another version of measuring, under a colliding name
    otherkey,     // an entry of another key, under a colliding name
};

// The cache's state, which the caller owns and starts; it holds the
// entry read or written, the key's text and the paths of the files.
struct measurecache {
    bool reading; // lookups look in the folder
    bool writing; // stores write into it: off after the first failure
    char folder[cachefolderroom];
    std::size_t folderlength; // without a separator at its end
    char unique[96];          // host, process and random bytes, in each temporary's name
    std::uint64_t made;       // temporaries made, counted in their names
    bool failed;              // why holds the first failure
    bool told;                // cachewarning has handed it out
    char why[512];
    char keytext[cacheentryroom];
    std::size_t keylength;
    char entry[cacheentryroom + 1]; // one byte more, to tell an entry that is too long
    char entrypath[cachefolderroom + 64];
    char temporarypath[cachefolderroom + 192];
#ifdef _WIN32
    std::size_t widefolderlength;
    wchar_t wideentry[cachefolderroom + 64];
    wchar_t widetemporary[cachefolderroom + 192];
#endif
};

// Starts the cache in folder, which must exist: false, and the cache off,
// with the reason that cachewarning hands out, when it is not a folder.
bool startcache(measurecache *c, const char *folder);

// Fills the key's size and modification time from the file at path, a
// zip member's zip file: false when it cannot be looked at. Stamp a file
// before measuring it, so that a change while it is read is never stored
// under the new time.
bool stampkey(cachekey *key, const char *path);

// Looks the key up. On a hit, *payload and *length give what was stored
// under it, in the cache's buffer until its next call, and the entry is
// marked used (its modification time), without failing when it cannot be.
cachelook cachelookup(measurecache *c, const cachekey &key, const char **payload, std::size_t *length);

// Stores the payload, at most cachepayloadroom bytes of any kind, under
// the key, whole or not at all: false when nothing was stored (the cache
// off, a key or payload too long, a rename that Windows kept refusing while
// a reader held the entry, or a failure of the folder, which turns stores
// off for the rest of the run).
bool cachestore(measurecache *c, const cachekey &key, const char *payload, std::size_t length);

// The first failure of the cache's folder, once, as a line's end that
// follows the folder's name: nullptr when there is none or after it was
// handed out.
const char *cachewarning(measurecache *c);

// Where the key's entry is, in the cache's buffer until its next call:
// for the tests and for a person looking; nullptr for a key too long.
const char *cacheentrypath(measurecache *c, const cachekey &key);

// What a prune did: it removes only files named as the cache names them.
struct cachepruned {
    long removed = 0;     // entries unused for the days given
    long kept = 0;        // entries used since
    long temporaries = 0; // dead writers' temporaries removed
    std::uint64_t keptbytes = 0;
    long unremoved = 0; // files that were due but could not be removed
    bool failed = false;
    char why[512] = ""; // the first that could not be, or the folder that could not be read
};

// Removes from the folder the entries that no hit or store has marked
// used for days days (0 removes every entry not marked this second), and
// the temporaries older than cachetemporaryage.
cachepruned cacheprune(const char *folder, double days);

#endif
