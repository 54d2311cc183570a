// SPDX-License-Identifier: MIT
// What binary RIB has defined in one text: request names by code, and
// strings by id. Whether an id is defined is always known, so that a use
// of one never defined is found. A string's text is kept, up to stringkept
// bytes, in a fixed log where the strings used most lately stay: one
// defined long ago and not used since may be forgotten once many others
// have been defined after it, which a real scene's shared names (a
// parameter's, a procedural's type) never are, since every request uses
// them again.
#ifndef PROCBOX_SCENE_RIBDEFINITIONS_H
#define PROCBOX_SCENE_RIBDEFINITIONS_H

#include <cstddef>
#include <cstdint>

// Request names are kept whole up to their first namekept bytes, enough to
// compare with any name looked for.
constexpr std::size_t namekept = 40;
constexpr std::size_t stringkept = 4096;
constexpr std::uint32_t stringids = 65536;

struct requestcode {
    bool defined;
    std::uint32_t length;
    char text[namekept];
};

// The memory of the strings' log and of its index, the caller's; both
// sizes powers of two.
struct definitionroom {
    char *log;
    std::size_t logsize;
    std::uint64_t *slots;
    std::size_t slotcount;
};

struct ribdefinitions {
    requestcode requests[256];
    std::uint32_t defined[stringids / 32];
    definitionroom room;
    std::uint64_t logend; // bytes ever written to the log: its last logsize are there
};

// A string's text as kept: length is its whole length.
struct keptstring {
    const char *text;
    std::size_t kept;
    std::uint64_t length;
};

// Forgets every definition; the strings' log and index are room's.
void startdefinitions(ribdefinitions *d, const definitionroom &room);

void definerequestname(ribdefinitions *d, unsigned code, const char *text, std::size_t length, std::uint64_t total);

// A request's name by its code; nullptr when the code is not defined.
const requestcode *requestnamed(const ribdefinitions &d, unsigned code);

// Defines string id as the first length bytes of its text, of total in
// all.
void definestringtext(ribdefinitions *d, unsigned id, const char *text, std::size_t length, std::uint64_t total);

bool stringdefined(const ribdefinitions &d, std::uint64_t id);

// The text of a defined string as far as it is kept, which lasts until
// the next definition or use; false when none of it is kept.
bool stringtext(ribdefinitions *d, unsigned id, keptstring *out);

#endif
