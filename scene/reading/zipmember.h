// SPDX-License-Identifier: MIT
// A member of a zip file read as a stream, for the input: it owns the
// zip file's descriptor, its buffer and the member's zlib state.
#ifndef PROCBOX_SCENE_ZIPMEMBER_H
#define PROCBOX_SCENE_ZIPMEMBER_H

#include <zlib.h>

#include <cstddef>
#include <cstdint>

// One member of a zip file, stored or deflated, read as a stream: the zip
// file is read through one fixed buffer and a deflated member is inflated
// through it, so that memory does not grow with the member or the file.
// Its sizes and CRC-32 come from the central directory, zip64 records
// included, so a member written with a data descriptor reads as any other.
struct zipmember {
    int fd = -1;
    z_stream z{};
    bool zready = false; // z holds zlib's state, kept from one member to the next
    bool deflated = false;
    std::uint64_t at = 0;         // where the member's next packed bytes are in the file
    std::uint64_t packedleft = 0; // packed bytes of the member not yet read from the file
    std::uint64_t size = 0;       // the member's size, as its directory records it
    std::uint64_t given = 0;      // bytes of the member handed out so far
    std::uint32_t wantcrc = 0, crc = 0;
    bool ended = false; // the member has ended, or reading it failed
    bool failed = false;
    char why[256] = ""; // why opening or reading failed
    // Big enough for the end record's search: the record and the longest
    // comment it may have.
    // While opening, packed holds packedend bytes of the file from packedat;
    // while inflating, those from packedstart to packedend wait for zlib.
    unsigned char packed[1 << 17];
    std::uint64_t packedat = 0;
    std::size_t packedstart = 0, packedend = 0;

    zipmember() = default;
    zipmember(const zipmember &) = delete;
    zipmember &operator=(const zipmember &) = delete;
    ~zipmember();
};

// Opens member name of the zip file at zippath (UTF-8), closing whatever z
// read before; false with a one-line reason in why when the file cannot be
// read, is no zip file, has no member of that name, or the member is
// encrypted or packed other than stored or deflated. Names compare byte for
// byte: "./" or "/" in front of a name is part of it. A zip file's
// directory is read once per run, into an index of its members' names.
bool openzipmember(zipmember *z, const char *zippath, const char *name, char *why, std::size_t whysize);

// Puts the member's next bytes, at most room of them, into buffer and
// returns their count: 0 once it has ended or reading it has failed (failed
// then says which, and why says why: damaged deflate data, a size or CRC-32
// other than the directory's, the file cut short). Bytes that came before a
// fault are handed out before it is reported.
std::size_t readzipmember(zipmember *z, char *buffer, std::size_t room);

// The first zip file whose directory did not fit the index of the run's
// zip directories, so that each of its members is found by a walk of its
// whole directory; nullptr while there is none.
const char *unindexedzip();

// Forgets the zip directories read, as a new run would: the index takes a
// zip file's directory to stay as it was first read for the whole run, and
// the tests write one zip file after another under one name.
void forgetzipdirectories();

// One call of zlib's inflate, for a zip member's raw deflate data and a
// gzip file's alike: from packed[*start, end) into buffer, room bytes at
// most, *start moved past the bytes taken. Returns the bytes made;
// *result is zlib's answer.
std::size_t inflatepacked(z_stream *z, unsigned char *packed, std::size_t *start, std::size_t end, char *buffer,
                          std::size_t room, int *result);

#endif
