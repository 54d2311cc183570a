// SPDX-License-Identifier: MIT
#include "archives.h"

#include "escaping.h"
#include "searchpath.h"
#include "sysfile.h"
#include "variables.h"
#include "zipmember.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// FNV-1a, on from h.
std::uint64_t hashed(std::uint64_t h, const char *p, std::size_t n)
{
    // Each byte is XORed into the hash and then multiplied by the 64-bit FNV prime, so one call's
    // result can seed the next, as keyofname chains four texts.
    for (std::size_t k = 0; k < n; k++)
        h = (h ^ static_cast<unsigned char>(p[k])) * 1099511628211ULL;
    return h;
}

// The 64-bit FNV-1a offset basis, which seeds every key made here.
constexpr std::uint64_t hashstart = 14695981039346656037ULL;

// 0 stands for an empty entry.
std::uint64_t nonzero(std::uint64_t h)
{
    // A slot whose key is 0 counts as free, so a hash of 0 becomes 1 and no real key can make a
    // filled slot look free.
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
    std::uint64_t h = hashed(hashstart, name, length);
    // The name comes with a length rather than a terminator, so one zero byte is hashed after it
    // to close it off.
    h = hashed(h, "", 1);
    h = hashed(h, searchpath, std::strlen(searchpath) + 1);
    return nonzero(hashed(h, namingfile, std::strlen(namingfile)));
}

const archivemeasure &notfound(archives *a, pathkind other)
{
    a->spare = archivemeasure{};
    // A folder and a device each get their own reason; any other miss gets the general one.
    const char *why = other == pathkind::folder   ? "it is a folder, not a file"
                      : other == pathkind::device ? "it is not a regular file: a pipe or a device is not read"
                                                  : "no such file where archives are looked for";
    std::snprintf(a->spare.why, sizeof a->spare.why, "%s", why);
    return a->spare;
}

// The slot that holds key, or the free one where it would go, looked for
// from its own slot on: -1 when every slot holds another key.
int slotof(const std::uint64_t *keys, std::uint64_t key)
{
    for (int k = 0; k < archiveroom; k++) {
        // Linear probing: the search starts at key modulo archiveroom and moves one slot on each
        // step, wrapping past the last slot back to 0.
        auto slot = static_cast<int>((key + static_cast<std::uint64_t>(k)) % archiveroom);
        if (keys[slot] == key || keys[slot] == 0)
            return slot;
    }
    return -1;
}

// What a run should hear once: a table full, a zip file's directory too
// large to index.
void sayonce(const archives *a, bool *said, const std::string &what)
{
    // Once said is set, later calls print nothing, even when quiet kept the first call from
    // printing.
    if (!*said && !a->quiet)
        std::fprintf(stderr, "procbox-scene: %s\n", what.c_str());
    *said = true;
}

void measurehere(archives *a, const char *path, archivemeasure *m)
{
    *m = archivemeasure{};
    std::string why;
    // On failure, found stays false and the reason is copied into why, cut short to fit its
    // buffer.
    if (!measurefile(&a->measure, path, a->searchfolder, a->quiet, &why)) {
        std::snprintf(m->why, sizeof m->why, "%s", why.c_str());
        return;
    }
    m->found = true;
    m->extent = a->measure.extent;
    m->notes = a->measure.measured;
}

// A hit counts as measured: the summary is the same with a cache or without.
void measure(archives *a, const char *path, archivemeasure *m)
{
    if (!lookupmeasure(&a->caching, path, m)) {
        long asked = outsidelookups();
        measurehere(a, path, m);
        // A result is storable only if measuring raised no warnings and made no outside lookups,
        // which shows as the same count before and after.
        bool storable = a->measure.state.warnings == 0 && outsidelookups() == asked;
        storemeasure(&a->caching, *m, storable, a->measure.inplace);
    }
    // Every found archive is counted, whether it came from the cache or was just measured.
    a->measured += m->found ? 1 : 0;
}

const archivemeasure &measured(void *context, const char *name, std::size_t length, const char *searchpath,
                               const char *namingfile)
{
    return measurearchive(static_cast<archives *>(context), name, length, searchpath, namingfile);
}

} // namespace

void startarchives(archives *a, const char *searchfolder, bool quiet)
{
    a->searchfolder = searchfolder;
    a->quiet = quiet;
    a->measured = 0;
    // Zero marks each slot free; the names and measures arrays are left as they are, because they
    // are read only behind a matching key.
    for (std::uint64_t &key : a->measurekeys)
        key = 0;
    for (std::uint64_t &key : a->namekeys)
        key = 0;
    // Clearing these flags lets each warning be said again in the new run.
    a->saidfull = a->saidzip = false;
}

bool usecache(archives *a, const char *folder)
{
    bool on = startcachedmeasures(&a->caching, folder, a->searchfolder);
    // Measuring reads the cache's zip in place only while caching is on; otherwise the pointer is
    // cleared.
    a->measure.inplace.zip = on ? a->caching.zip.get() : nullptr;
    return on;
}

const char *archivescachewarning(archives *a)
{
    return cachewarning(&a->caching.cache);
}

archivemeasurer archivesmeasurer(archives *a)
{
    // The context pointer is a, which measured casts back before it calls measurearchive.
    return {measured, a};
}

std::uint64_t archivekey(const char *path)
{
    return keyof(fileidentity(path));
}

const archivemeasure &measurearchive(archives *a, const char *name, std::size_t length, const char *searchpath,
                                     const char *namingfile)
{
    std::uint64_t namekey = keyofname(name, length, searchpath, namingfile);
    // n is -1 when the name table is full, and the name is then found through findfile on every
    // call.
    int n = slotof(a->namekeys, namekey);
    if (n >= 0 && a->namekeys[n] == namekey) {
        const namedarchive &known = a->names[n];
        // A file key of 0 records a name that was not found; archivekey never yields 0, so it
        // cannot stand for a real file.
        if (known.file == 0)
            return notfound(a, known.other);
        // A name can be remembered while its measure is not, because the measure table was full,
        // so this falls through to finding and measuring again.
        int m = slotof(a->measurekeys, known.file);
        if (m >= 0 && a->measurekeys[m] == known.file)
            return a->measures[m];
    }
    char path[4096];
    pathkind other = pathkind::nothing;
    bool found = findfile(name, length, searchpath, a->searchfolder, namingfile, path, sizeof path, &other);
    std::uint64_t file = found ? archivekey(path) : 0;
    if (n >= 0) {
        a->namekeys[n] = namekey;
        a->names[n] = {file, other};
    }
    if (!found)
        return notfound(a, other);
    // Different names that resolve to the same file identity share one measure.
    int m = slotof(a->measurekeys, file);
    if (m >= 0 && a->measurekeys[m] == file)
        return a->measures[m];
    // With no free slot, the result goes to spare, which the next miss or overflow overwrites, so
    // the returned reference holds only until then.
    archivemeasure *into = &a->spare;
    if (m >= 0) {
        a->measurekeys[m] = file;
        into = &a->measures[m];
    } else {
        sayonce(a, &a->saidfull,
                "more than " + std::to_string(archiveroom) +
                    " archives in the run: each of the rest is measured each time it is named");
    }
    measure(a, path, into);
    // This is checked after each measure; like the full-table message, the zip message is printed
    // once per run.
    const char *zip = unindexedzip();
    if (zip != nullptr)
        sayonce(a, &a->saidzip,
                jsonescaped(zip, std::strlen(zip)) +
                    ": its directory is too large to index: each member is looked for through the whole of it");
    return *into;
}
