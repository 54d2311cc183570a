// SPDX-License-Identifier: MIT
#include "measuretext.h"

#include "textroom.h"

#include <charconv>
#include <cstring>

// A measure's payload, a line for each field in the order of the records:
//
//   found 1
//   why 0
//   measured 1
//   box -1 1 0 5.2 -1 1
//   unmeasured 0
//   basis 0
//   ...
//   claim 0 0 0 0 0 0
//
// A field added to these records must be written and read here too, and
// measuringversion raised: the sizes below fail the build until it is.
static_assert(sizeof(primitivenotes) == 12 && sizeof(measurednotes) == 64 && sizeof(extent6) == 56 &&
                  sizeof(archivemeasure) == 448,
              "every field of a measure is written into its payload and read back");

namespace {

void putflag(textroom *t, const char *word, bool flag)
{
    put(t, word);
    put(t, flag ? " 1\n" : " 0\n");
}

// Each double as the shortest text that reads back as it, bit for bit.
void putdoubles(textroom *t, const char *word, const double *v, int count)
{
    put(t, word);
    for (int k = 0; k < count; k++) {
        put(t, " ");
        putnumber(t, v[k]);
    }
    put(t, "\n");
}

// Text read from the front; bad once anything is not as written.
struct textreader {
    const char *p;
    const char *end;
    bool bad = false;
};

// The word and the blank after it.
void take(textreader *r, const char *word)
{
    std::size_t n = std::strlen(word);
    if (r->bad || static_cast<std::size_t>(r->end - r->p) <= n || std::memcmp(r->p, word, n) != 0 || r->p[n] != ' ')
        r->bad = true;
    else
        r->p += n + 1;
}

void takeending(textreader *r, char ch)
{
    if (r->bad || r->p == r->end || *r->p != ch)
        r->bad = true;
    else
        r->p++;
}

template <class number> void takenumber(textreader *r, number *n, char after)
{
    if (r->bad)
        return;
    auto [stop, error] = std::from_chars(r->p, r->end, *n);
    if (error != std::errc() || stop == r->p)
        r->bad = true;
    else
        r->p = stop;
    takeending(r, after);
}

void takeflag(textreader *r, const char *word, bool *flag)
{
    take(r, word);
    if (!r->bad && r->end - r->p >= 1 && (*r->p == '0' || *r->p == '1')) {
        *flag = *r->p++ == '1';
        takeending(r, '\n');
    } else {
        r->bad = true;
    }
}

void takedoubles(textreader *r, const char *word, double *v, int count)
{
    take(r, word);
    for (int k = 0; k < count; k++)
        takenumber(r, &v[k], k + 1 < count ? ' ' : '\n');
}

} // namespace

std::size_t writemeasure(const archivemeasure &m, char *text, std::size_t room)
{
    // Field by field: clang-tidy takes text, put in a record by braces, for
    // a pointer only read from.
    textroom t{};
    t.text = text;
    t.room = room;
    const primitivenotes &p = m.notes.primitives;
    putflag(&t, "found", m.found);
    const void *ending = std::memchr(m.why, '\0', sizeof m.why);
    std::size_t why =
        ending == nullptr ? sizeof m.why : static_cast<std::size_t>(static_cast<const char *>(ending) - m.why);
    putcounted(&t, "why", m.why, why);
    putflag(&t, "measured", m.extent.measured);
    putdoubles(&t, "box", m.extent.box.v, 6);
    put(&t, "unmeasured ");
    putnumber(&t, p.unmeasured);
    put(&t, "\n");
    putflag(&t, "basis", p.basis);
    putflag(&t, "displacementspace", p.displacementspace);
    putflag(&t, "weight", p.weight);
    putflag(&t, "notanumber", p.notanumber);
    putflag(&t, "count", p.count);
    putflag(&t, "missing", p.missing);
    putflag(&t, "unreadname", p.unreadname);
    putflag(&t, "notfollowed", m.notes.notfollowed);
    putflag(&t, "instances", m.notes.instances);
    putflag(&t, "claimed", m.notes.claimed);
    putdoubles(&t, "claim", m.notes.claim.v, 6);
    return t.over ? 0 : t.used;
}

bool readmeasure(const char *text, std::size_t length, archivemeasure *m)
{
    *m = archivemeasure{};
    textreader r{text, text + length};
    primitivenotes &p = m->notes.primitives;
    takeflag(&r, "found", &m->found);
    std::size_t why = 0;
    take(&r, "why");
    takenumber(&r, &why, ' ');
    if (r.bad || why >= sizeof m->why || static_cast<std::size_t>(r.end - r.p) < why)
        return false;
    std::memcpy(m->why, r.p, why);
    m->why[why] = '\0';
    r.p += why;
    takeending(&r, '\n');
    takeflag(&r, "measured", &m->extent.measured);
    takedoubles(&r, "box", m->extent.box.v, 6);
    take(&r, "unmeasured");
    takenumber(&r, &p.unmeasured, '\n');
    takeflag(&r, "basis", &p.basis);
    takeflag(&r, "displacementspace", &p.displacementspace);
    takeflag(&r, "weight", &p.weight);
    takeflag(&r, "notanumber", &p.notanumber);
    takeflag(&r, "count", &p.count);
    takeflag(&r, "missing", &p.missing);
    takeflag(&r, "unreadname", &p.unreadname);
    takeflag(&r, "notfollowed", &m->notes.notfollowed);
    takeflag(&r, "instances", &m->notes.instances);
    takeflag(&r, "claimed", &m->notes.claimed);
    takedoubles(&r, "claim", m->notes.claim.v, 6);
    return !r.bad && r.p == r.end;
}
