// SPDX-License-Identifier: MIT
#include "ribdefinitions.h"

#include <cstring>

namespace {

// A string in the log: its id, its whole length and the bytes kept, then
// those bytes, padded to four.
struct record {
    std::uint32_t id, length, kept;
};

// An index slot holds 1 + the id above the record's place in the log: 17
// bits, since the last id, 65,535, is 65,536 there.
constexpr int placebits = 47;
constexpr std::uint64_t placemask = (std::uint64_t{1} << placebits) - 1;
// How far a lookup probes from an id's own slot.
constexpr std::size_t probes = 16;

std::size_t recordsize(std::size_t kept)
{
    return (sizeof(record) + kept + 3) & ~std::size_t{3};
}

std::uint64_t slotid(std::uint64_t slot)
{
    return slot >> placebits;
}

std::uint64_t placeof(std::uint64_t slot)
{
    return slot & placemask;
}

std::size_t home(const ribdefinitions &d, unsigned id)
{
    return static_cast<std::size_t>((std::uint64_t{id} * 2654435761U) & (d.room.slotcount - 1));
}

// Whether the record at a place of the log is still there: the log holds
// its last logsize bytes.
bool intact(const ribdefinitions &d, std::uint64_t place, unsigned id)
{
    if (place + d.room.logsize < (d.logend & placemask))
        return false;
    record r;
    std::memcpy(&r, d.room.log + (place & (d.room.logsize - 1)), sizeof r);
    return r.id == id;
}

// The slot that holds id, or nullptr.
std::uint64_t *slotof(ribdefinitions *d, unsigned id)
{
    std::size_t k = home(*d, id);
    for (std::size_t n = 0; n < probes; n++, k = (k + 1) & (d->room.slotcount - 1))
        if (slotid(d->room.slots[k]) == std::uint64_t{id} + 1)
            return &d->room.slots[k];
    return nullptr;
}

// A slot for id that keeps nothing still in use: its own, an empty or a
// stale one, else its home.
std::uint64_t *freeslot(ribdefinitions *d, unsigned id)
{
    std::uint64_t *own = slotof(d, id);
    if (own != nullptr)
        return own;
    std::size_t k = home(*d, id);
    for (std::size_t n = 0; n < probes; n++, k = (k + 1) & (d->room.slotcount - 1)) {
        std::uint64_t slot = d->room.slots[k];
        if (slot == 0 || !intact(*d, placeof(slot), static_cast<unsigned>(slotid(slot) - 1)))
            return &d->room.slots[k];
    }
    return &d->room.slots[home(*d, id)];
}

// Writes a record at the log's end, where it does not wrap: a record that
// would is put at the log's start instead.
std::uint64_t append(ribdefinitions *d, const record &r, const char *text)
{
    std::size_t size = recordsize(r.kept);
    std::size_t at = d->logend & (d->room.logsize - 1);
    if (at + size > d->room.logsize)
        d->logend += d->room.logsize - at;
    std::uint64_t place = d->logend & placemask;
    char *p = d->room.log + (d->logend & (d->room.logsize - 1));
    std::memcpy(p, &r, sizeof r);
    std::memcpy(p + sizeof r, text, r.kept);
    d->logend += size;
    return place;
}

void keep(ribdefinitions *d, unsigned id, const char *text, std::size_t kept, std::uint64_t total)
{
    if (d->room.logsize == 0)
        return;
    record r{id, total > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(total), static_cast<std::uint32_t>(kept)};
    *freeslot(d, id) = (std::uint64_t{id} + 1) << placebits | append(d, r, text);
}

} // namespace

void startdefinitions(ribdefinitions *d, const definitionroom &room)
{
    for (requestcode &c : d->requests)
        c.defined = false;
    std::memset(d->defined, 0, sizeof d->defined);
    d->room = room;
    d->logend = 0;
    if (room.slots != nullptr)
        std::memset(room.slots, 0, room.slotcount * sizeof *room.slots);
}

void definerequestname(ribdefinitions *d, unsigned code, const char *text, std::size_t length, std::uint64_t total)
{
    requestcode &c = d->requests[code & 0xFF];
    c.defined = true;
    c.length = total > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(total);
    std::memcpy(c.text, text, length < namekept ? length : namekept);
}

const requestcode *requestnamed(const ribdefinitions &d, unsigned code)
{
    const requestcode &c = d.requests[code & 0xFF];
    return c.defined ? &c : nullptr;
}

void definestringtext(ribdefinitions *d, unsigned id, const char *text, std::size_t length, std::uint64_t total)
{
    if (id >= stringids)
        return;
    d->defined[id / 32] |= std::uint32_t{1} << (id % 32);
    std::size_t most = d->room.logsize / 4 - sizeof(record);
    if (most > stringkept)
        most = stringkept;
    keep(d, id, text, length < most ? length : most, total);
}

bool stringdefined(const ribdefinitions &d, std::uint64_t id)
{
    return id < stringids && (d.defined[id / 32] >> (id % 32) & 1) != 0;
}

bool stringtext(ribdefinitions *d, unsigned id, keptstring *out)
{
    std::uint64_t *slot = d->room.logsize == 0 ? nullptr : slotof(d, id);
    if (slot == nullptr || !intact(*d, placeof(*slot), id))
        return false;
    const char *p = d->room.log + (placeof(*slot) & (d->room.logsize - 1));
    record r;
    std::memcpy(&r, p, sizeof r);
    // A string used again moves to the log's end, so that what a scene
    // keeps using stays kept.
    if (placeof(*slot) + d->room.logsize / 2 < (d->logend & placemask)) {
        char text[stringkept];
        std::memcpy(text, p + sizeof r, r.kept);
        keep(d, id, text, r.kept, r.length);
        p = d->room.log + (placeof(*slotof(d, id)) & (d->room.logsize - 1));
    }
    *out = {p + sizeof r, r.kept, r.length};
    return true;
}
