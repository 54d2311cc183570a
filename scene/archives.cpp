// SPDX-License-Identifier: MIT
#include "archives.h"

#include "searchpath.h"
#include "sysfile.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::uint64_t keyof(const std::string &identity)
{
    // FNV-1a; 0 stands for an empty entry.
    std::uint64_t h = 14695981039346656037ULL;
    for (char c : identity)
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    return h == 0 ? 1 : h;
}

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
    a->measured++;
}

} // namespace

void startarchives(archives *a, const char *searchfolder, bool quiet)
{
    a->searchfolder = searchfolder;
    a->quiet = quiet;
    a->measured = 0;
    for (archiveentry &e : a->entries)
        e.key = 0;
}

const archivemeasure &measurearchive(archives *a, const char *name, std::size_t length, const char *searchpath,
                                     const char *namingfile)
{
    char path[4096];
    if (!findfile(name, length, searchpath, a->searchfolder, namingfile, path, sizeof path)) {
        a->missing = archivemeasure{};
        std::snprintf(a->missing.why, sizeof a->missing.why, "no such file where archives are looked for");
        return a->missing;
    }
    std::uint64_t key = keyof(fileidentity(path));
    archiveentry &e = a->entries[key % archiveroom];
    if (e.key != key) {
        e.key = key;
        measure(a, path, &e.measure);
    }
    return e.measure;
}
