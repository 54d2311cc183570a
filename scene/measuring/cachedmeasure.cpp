// SPDX-License-Identifier: MIT
// A payload is the run's context, the files read in place, each with the stamp it had when
// it was read, then the measure as writemeasure writes it:
//
//   context 11 searchpath\n
//   inplace 1
//   file 28 /shows/a/archives/leaves.rib
//   stamp 48213 1712345678 123456789 0 0
//   found 1
//   ...
#include "cachedmeasure.h"

#include "measuretext.h"
#include "searchpath.h"
#include "sysfile.h"
#include "zipmember.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Stamps the file at path, a zip member A.zip!B too, into *s: false when
// it cannot be looked at or its path does not fit.
bool stampfile(filestamp *s, zipmember *zip, const char *path)
{
    std::string absolute = absolutepath(path);
    if (absolute.empty() || absolute.size() >= sizeof s->path)
        return false;
    std::memcpy(s->path, absolute.c_str(), absolute.size() + 1);
    s->key = cachekey{};
    s->key.path = s->path;
    char *bang = const_cast<char *>(zipbang(s->path));
    if (bang == nullptr)
        return stampkey(&s->key, s->path);
    // The key holds the zip file's path and the member's name apart.
    *bang = '\0';
    bool stamped = stampkey(&s->key, s->path);
    char why[256];
    stamped = stamped && openzipmember(zip, s->path, bang + 1, why, sizeof why);
    s->key.member = bang + 1;
    s->key.membersize = zip->size;
    s->key.membercrc = zip->wantcrc;
    return stamped;
}

// The name the file was stamped under: a zip member's A.zip!B whole.
std::string stampname(const filestamp &s)
{
    return s.key.member == nullptr ? std::string(s.path) : std::string(s.path) + "!" + s.key.member;
}

bool samestamp(const cachekey &a, const cachekey &b)
{
    return a.size == b.size && a.seconds == b.seconds && a.nanoseconds == b.nanoseconds &&
           a.membersize == b.membersize && a.membercrc == b.membercrc;
}

// Whether the file stamped as s still is: it is stamped again into *now.
bool unchanged(const filestamp &s, filestamp *now, zipmember *zip)
{
    return stampfile(now, zip, stampname(s).c_str()) && samestamp(s.key, now->key);
}

// The files read in place, as the payload's lines: the length, 0 when
// they do not fit.
std::size_t writeinplace(const std::string &context, const inplacefiles &f, char *text, std::size_t room)
{
    std::size_t used = 0;
    auto add = [&](int n) {
        if (n < 0 || static_cast<std::size_t>(n) >= room - used)
            used = room;
        else
            used += static_cast<std::size_t>(n);
    };
    add(std::snprintf(text, room, "context %llu %s\ninplace %d\n", static_cast<unsigned long long>(context.size()),
                      context.c_str(), f.count));
    for (int k = 0; k < f.count && used < room; k++) {
        const filestamp &s = f.files[k];
        std::string path = stampname(s);
        add(std::snprintf(text + used, room - used, "file %llu %s\nstamp %llu %lld %u %llu %u\n",
                          static_cast<unsigned long long>(path.size()), path.c_str(),
                          static_cast<unsigned long long>(s.key.size), static_cast<long long>(s.key.seconds),
                          static_cast<unsigned>(s.key.nanoseconds), static_cast<unsigned long long>(s.key.membersize),
                          static_cast<unsigned>(s.key.membercrc)));
    }
    return used >= room ? 0 : used;
}

// Text read from the front; bad once anything is not as written.
struct payloadreader {
    const char *p;
    const char *end;
    bool bad = false;
};

void expect(payloadreader *r, const char *word)
{
    std::size_t n = std::strlen(word);
    if (r->bad || static_cast<std::size_t>(r->end - r->p) < n || std::memcmp(r->p, word, n) != 0)
        r->bad = true;
    else
        r->p += n;
}

template <class number> void readnumber(payloadreader *r, number *n, const char *after)
{
    if (r->bad)
        return;
    auto [stop, error] = std::from_chars(r->p, r->end, *n);
    r->bad = error != std::errc() || stop == r->p;
    r->p = stop;
    expect(r, after);
}

// Checks the files read in place that the payload names against their
// stamps now: false when one changed or the text is not as written. The
// measure's text follows them, from r->p.
bool inplaceunchanged(cachedmeasures *c, payloadreader *r)
{
    std::size_t context = 0;
    expect(r, "context ");
    readnumber(r, &context, " ");
    if (r->bad || static_cast<std::size_t>(r->end - r->p) < context || context != c->context.size() ||
        std::memcmp(r->p, c->context.data(), context) != 0)
        return false;
    r->p += context;
    int count = 0;
    expect(r, "\ninplace ");
    readnumber(r, &count, "\n");
    for (int k = 0; k < count && !r->bad; k++) {
        std::size_t length = 0;
        expect(r, "file ");
        readnumber(r, &length, " ");
        if (r->bad || length >= stamppathroom || static_cast<std::size_t>(r->end - r->p) < length)
            return false;
        filestamp *was = &c->nested;
        std::memcpy(was->path, r->p, length);
        was->path[length] = '\0';
        r->p += length;
        expect(r, "\nstamp ");
        cachekey stamp;
        readnumber(r, &stamp.size, " ");
        readnumber(r, &stamp.seconds, " ");
        readnumber(r, &stamp.nanoseconds, " ");
        readnumber(r, &stamp.membersize, " ");
        readnumber(r, &stamp.membercrc, "\n");
        if (r->bad || !stampfile(&c->again, c->zip.get(), was->path) || !samestamp(stamp, c->again.key))
            return false;
    }
    return !r->bad;
}

} // namespace

bool startcachedmeasures(cachedmeasures *c, const char *folder, const char *searchfolder)
{
    c->context =
        "searchpath " + (searchfolder == nullptr ? std::string() : absolutepath(searchfolder)) + "\n" + dirmapstext();
    c->on = startcache(&c->cache, folder);
    if (c->on && !c->zip)
        c->zip.reset(new zipmember);
    return c->on;
}

bool lookupmeasure(cachedmeasures *c, const char *path, archivemeasure *m)
{
    c->stamped = c->on && stampfile(&c->archive, c->zip.get(), path);
    if (!c->stamped)
        return false;
    const char *payload = nullptr;
    std::size_t length = 0;
    if (cachelookup(&c->cache, c->archive.key, &payload, &length) != cachelook::hit)
        return false;
    // The payload lies in the cache's buffer, which stamping leaves alone.
    payloadreader r{payload, payload + length};
    return inplaceunchanged(c, &r) && readmeasure(r.p, static_cast<std::size_t>(r.end - r.p), m);
}

void storemeasure(cachedmeasures *c, const archivemeasure &m, bool storable, const inplacefiles &inplace)
{
    if (!c->stamped || !storable || inplace.unstorable || !unchanged(c->archive, &c->again, c->zip.get()))
        return;
    for (int k = 0; k < inplace.count; k++)
        if (!unchanged(inplace.files[k], &c->again, c->zip.get()))
            return;
    std::size_t files = writeinplace(c->context, inplace, c->payload, sizeof c->payload);
    std::size_t measure = files == 0 ? 0 : writemeasure(m, c->payload + files, sizeof c->payload - files);
    if (measure != 0)
        cachestore(&c->cache, c->archive.key, c->payload, files + measure);
}

void noteinplace(inplacefiles *f, const char *path)
{
    if (f->zip == nullptr || f->unstorable)
        return;
    if (f->count == inplaceroom) {
        f->unstorable = true;
        return;
    }
    filestamp *s = &f->files[f->count];
    if (!stampfile(s, f->zip, path)) {
        f->unstorable = true;
        return;
    }
    // A file read in place twice is named once.
    for (int k = 0; k < f->count; k++)
        if (stampname(f->files[k]) == stampname(*s))
            return;
    f->count++;
}
