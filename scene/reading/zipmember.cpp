// SPDX-License-Identifier: MIT
#include "zipmember.h"

#include "sysfile.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// Reads, inflations and CRC updates are asked for no more than this at
// once: the count of bytes that the calls take is 32 bits wide on some
// systems.
constexpr std::size_t mostatonce = std::size_t{1} << 30;

// The zip records read here: their signatures and fixed sizes.
constexpr std::uint32_t localsig = 0x04034b50, centralsig = 0x02014b50, endsig = 0x06054b50;
constexpr std::uint32_t end64sig = 0x06064b50, locatorsig = 0x07064b50;
constexpr std::size_t localsize = 30, centralsize = 46, endsize = 22, end64size = 56, locatorsize = 20;
constexpr std::size_t longestcomment = 0xFFFF;
// A 32-bit field that holds this has its value in a zip64 record instead.
constexpr std::uint64_t inzip64 = 0xFFFFFFFF;
static_assert(sizeof zipmember::packed >= endsize + longestcomment, "the end record's search fits the buffer");

// Where a member is and how it is packed, as its directory entry says.
struct entry {
    std::uint16_t flags = 0, method = 0;
    std::uint32_t crc = 0;
    std::uint64_t packedsize = 0, size = 0, offset = 0;
};

// Where the central directory lies in the file.
struct directory {
    std::uint64_t offset = 0, size = 0;
};

#ifdef _WIN32
// What one read gives from offset at: a count, 0 at the file's end, or -1
// with errno set.
std::int64_t readsomeat(int fd, std::uint64_t at, void *buffer, std::size_t room)
{
    if (_lseeki64(fd, static_cast<__int64>(at), SEEK_SET) < 0)
        return -1;
    return _read(fd, buffer, static_cast<unsigned>(room));
}

std::int64_t filelength(int fd)
{
    return _lseeki64(fd, 0, SEEK_END);
}
#else
std::int64_t readsomeat(int fd, std::uint64_t at, void *buffer, std::size_t room)
{
    return pread(fd, buffer, room, static_cast<off_t>(at));
}

std::int64_t filelength(int fd)
{
    return lseek(fd, 0, SEEK_END);
}
#endif

// The little-endian numbers that zip records hold.
std::uint16_t le16(const unsigned char *p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t le32(const unsigned char *p)
{
    return static_cast<std::uint32_t>(le16(p)) | static_cast<std::uint32_t>(le16(p + 2)) << 16;
}

std::uint64_t le64(const unsigned char *p)
{
    return static_cast<std::uint64_t>(le32(p)) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
}

// Ends the member with a fault: reads give nothing more.
void fail(zipmember *z, const char *why)
{
    std::snprintf(z->why, sizeof z->why, "%s", why);
    z->failed = true;
    z->ended = true;
}

// Reads room bytes of the file from offset at, fewer only when the file
// ends first or reading fails, which fails z.
std::size_t readat(zipmember *z, std::uint64_t at, void *buffer, std::size_t room)
{
    std::size_t got = 0;
    while (got < room) {
        std::size_t ask = room - got < mostatonce ? room - got : mostatonce;
        std::int64_t n = readsomeat(z->fd, at + got, static_cast<unsigned char *>(buffer) + got, ask);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            if (n < 0)
                fail(z, std::strerror(errno));
            break;
        }
    }
    return got;
}

// Points *bytes at the count bytes of the file from offset at, reading
// them, and as many of the ahead bytes after them as the buffer holds,
// into the buffer unless it holds them already; false, failing z, when the
// file ends first. count is at most the buffer's size. A walk of the
// directory reads ahead; a member found by the index reads what it needs.
bool bytesat(zipmember *z, std::uint64_t at, std::size_t count, const unsigned char **bytes, std::size_t ahead = 0)
{
    bool held = at >= z->packedat && count <= z->packedend && at - z->packedat <= z->packedend - count;
    if (!held) {
        z->packedat = at;
        std::size_t room = sizeof z->packed - count > ahead ? count + ahead : sizeof z->packed;
        z->packedend = readat(z, at, z->packed, room);
        if (z->failed)
            return false;
        if (count > z->packedend) {
            fail(z, "the zip file is cut short");
            return false;
        }
    }
    *bytes = z->packed + (at - z->packedat);
    return true;
}

// Where the end record is in the last tail bytes of the file, or tail when
// it is not there: the last signature whose comment reaches the file's end
// exactly, else the last whose comment fits (bytes after a zip file).
std::size_t endrecord(const unsigned char *bytes, std::size_t tail)
{
    if (tail < endsize)
        return tail;
    std::size_t fits = tail;
    for (std::size_t p = tail - endsize + 1; p-- > 0;) {
        if (le32(bytes + p) != endsig)
            continue;
        std::size_t reach = p + endsize + le16(bytes + p + 20);
        if (reach == tail)
            return p;
        if (reach < tail && fits == tail)
            fits = p;
    }
    return fits;
}

// The directory's place, which must lie before limit, where the records
// after it begin.
bool placedirectory(zipmember *z, directory *dir, std::uint64_t offset, std::uint64_t size, std::uint64_t limit)
{
    if (offset > limit || size > limit - offset) {
        fail(z, "its central directory is damaged (it lies outside the file)");
        return false;
    }
    dir->offset = offset;
    dir->size = size;
    return true;
}

// The directory as the zip64 end record at end64at gives it; the locator
// that points to it stands at locatorat, just before the end record.
bool readend64(zipmember *z, std::uint64_t end64at, std::uint64_t locatorat, directory *dir)
{
    const unsigned char *bytes;
    if (end64at > locatorat || locatorat - end64at < end64size || !bytesat(z, end64at, end64size, &bytes) ||
        le32(bytes) != end64sig) {
        if (!z->failed)
            fail(z, "its zip64 end record is missing or damaged");
        return false;
    }
    if (le32(bytes + 16) != 0 || le32(bytes + 20) != 0) {
        fail(z, "it spans several disks");
        return false;
    }
    return placedirectory(z, dir, le64(bytes + 48), le64(bytes + 40), end64at);
}

// Finds the end record, in the file's last 64 KiB and 22 bytes, and from
// it, or from the zip64 end record when a locator points to one, the
// central directory.
bool findend(zipmember *z, directory *dir)
{
    std::int64_t length = filelength(z->fd);
    if (length < 0) {
        fail(z, std::strerror(errno));
        return false;
    }
    auto filesize = static_cast<std::uint64_t>(length);
    std::size_t tail =
        filesize < endsize + longestcomment ? static_cast<std::size_t>(filesize) : endsize + longestcomment;
    // Most zip files end in an end record without a comment: its 22 bytes
    // are looked at alone before the tail is searched, as the search would
    // look at them first.
    const unsigned char *record = nullptr;
    const unsigned char *bytes = nullptr;
    std::uint64_t endat = filesize - endsize;
    bool plain =
        tail >= endsize && bytesat(z, endat, endsize, &record) && le32(record) == endsig && le16(record + 20) == 0;
    if (!plain) {
        if (z->failed || !bytesat(z, filesize - tail, tail, &bytes))
            return false;
        std::size_t end = endrecord(bytes, tail);
        if (end == tail) {
            fail(z, "not a zip file");
            return false;
        }
        endat = filesize - tail + end;
        record = bytes + end;
    }
    bool onedisk = le16(record + 4) == 0 && le16(record + 6) == 0;
    std::uint64_t offset = le32(record + 16);
    std::uint64_t size = le32(record + 12);
    if (endat >= locatorsize) {
        if (!bytesat(z, endat - locatorsize, locatorsize, &bytes))
            return false;
        if (le32(bytes) == locatorsig)
            return readend64(z, le64(bytes + 8), endat - locatorsize, dir);
    }
    if (!onedisk) {
        fail(z, "it spans several disks");
        return false;
    }
    return placedirectory(z, dir, offset, size, endat);
}

// Takes a zip64 value from the extra field at *field, before end, when the
// 32-bit field in the entry says it is there.
bool zip64value(std::uint64_t *value, const unsigned char **field, const unsigned char *end)
{
    if (*value != inzip64)
        return true;
    if (end - *field < 8)
        return false;
    *value = le64(*field);
    *field += 8;
    return true;
}

// Takes the sizes and offset that the entry leaves to its zip64 extra
// field (the block of tag 1 in the extra field of length bytes at at).
bool readzip64extra(zipmember *z, std::uint64_t at, std::size_t length, entry *e)
{
    if (e->size != inzip64 && e->packedsize != inzip64 && e->offset != inzip64)
        return true;
    const unsigned char *extra;
    if (!bytesat(z, at, length, &extra))
        return false;
    for (std::size_t p = 0; p + 4 <= length;) {
        std::size_t blocklength = le16(extra + p + 2);
        if (blocklength > length - p - 4)
            break;
        const unsigned char *field = extra + p + 4;
        const unsigned char *fieldend = field + blocklength;
        if (le16(extra + p) == 1) {
            if (zip64value(&e->size, &field, fieldend) && zip64value(&e->packedsize, &field, fieldend) &&
                zip64value(&e->offset, &field, fieldend))
                return true;
            break;
        }
        p += 4 + blocklength;
    }
    fail(z, "its central directory is damaged (zip64 sizes missing)");
    return false;
}

// A central directory entry: where its member is and how it is packed,
// how long its name and extra field are, and where the next entry begins.
struct central {
    entry e;
    std::size_t namelength = 0, extralength = 0;
    std::uint64_t next = 0;
};

// Reads the entry at at, which must end by end, and ahead bytes after its
// fixed part: false when there is none there (the directory is damaged) or
// reading fails.
bool readcentral(zipmember *z, std::uint64_t at, std::uint64_t end, std::size_t ahead, central *c)
{
    const unsigned char *h;
    if (at > end || end - at < centralsize || !bytesat(z, at, centralsize, &h, ahead) || le32(h) != centralsig)
        return false;
    c->e.flags = le16(h + 8);
    c->e.method = le16(h + 10);
    c->e.crc = le32(h + 16);
    c->e.packedsize = le32(h + 20);
    c->e.size = le32(h + 24);
    c->e.offset = le32(h + 42);
    c->namelength = le16(h + 28);
    c->extralength = le16(h + 30);
    c->next = at + centralsize + c->namelength + c->extralength + le16(h + 32);
    return c->next <= end;
}

// Whether the entry at at, read into c, is named name, byte for byte: then
// *found is its entry, zip64 values included.
bool isnamed(zipmember *z, std::uint64_t at, const central &c, const char *name, std::size_t ahead, entry *found)
{
    const unsigned char *stored;
    std::size_t length = std::strlen(name);
    if (c.namelength != length || !bytesat(z, at + centralsize, length, &stored, ahead) ||
        std::memcmp(stored, name, length) != 0)
        return false;
    *found = c.e;
    return readzip64extra(z, at + centralsize + length, c.extralength, found);
}

// Walks the central directory for the entry named name; false, failing z,
// when there is none.
bool findentry(zipmember *z, const directory &dir, const char *name, entry *found)
{
    std::uint64_t at = dir.offset;
    std::uint64_t end = dir.offset + dir.size;
    central c;
    while (at < end && readcentral(z, at, end, sizeof z->packed, &c)) {
        if (isnamed(z, at, c, name, sizeof z->packed, found))
            return true;
        if (z->failed)
            return false;
        at = c.next;
    }
    char why[sizeof z->why];
    if (at < end)
        std::snprintf(why, sizeof why, "its central directory is damaged");
    else
        std::snprintf(why, sizeof why, "no member named %s", name);
    if (!z->failed)
        fail(z, why);
    return false;
}

// The zip files whose directories the run has read, each once, into one
// index of their members: the CRC-32 of each name beside where its entry
// lies in the directory, sorted, so that a member is found by a binary
// search and a look at the entry it points to, not by a walk. A zip file
// is known by its file and its directory's place. The index holds 65,536
// entries in all: a directory that does not fit is walked for each member.
constexpr int zipsroom = 256;
constexpr std::size_t indexroom = std::size_t{1} << 16;
// What an entry that the index points to is read with: its name and extra
// field, as most are.
constexpr std::size_t entryahead = 1024;

struct indexentry {
    std::uint32_t hash;
    std::uint32_t at; // from the directory's start
};

struct indexedzip {
    fileid file;
    directory dir;
    std::size_t first, count; // its entries in the index
    bool walked;              // it did not fit: its directory is walked
};

struct zipindex {
    indexedzip zips[zipsroom];
    int zipcount;
    indexentry entries[indexroom];
    std::size_t used;
    char walked[4096]; // the first zip file walked for want of room
};

// Allocated once, its pages touched only as zip files are read.
zipindex theindex;

std::uint32_t namehash(const void *name, std::size_t length)
{
    return static_cast<std::uint32_t>(crc32(0, static_cast<const Bytef *>(name), static_cast<uInt>(length)));
}

// Reads the zip's directory into the index as its own entries, sorted;
// false when they do not fit, the index then as before. Entries after
// damage are left out: a walk does not reach them either.
bool indexdirectory(zipmember *z, indexedzip *zip)
{
    zipindex *x = &theindex;
    zip->first = x->used;
    std::uint64_t end = zip->dir.offset + zip->dir.size;
    central c;
    for (std::uint64_t at = zip->dir.offset; at < end && readcentral(z, at, end, sizeof z->packed, &c); at = c.next) {
        const unsigned char *name;
        if (x->used == indexroom || !bytesat(z, at + centralsize, c.namelength, &name, sizeof z->packed)) {
            x->used = zip->first;
            return false;
        }
        x->entries[x->used++] = {namehash(name, c.namelength), static_cast<std::uint32_t>(at - zip->dir.offset)};
    }
    zip->count = x->used - zip->first;
    std::sort(x->entries + zip->first, x->entries + x->used, [](const indexentry &a, const indexentry &b) {
        return a.hash < b.hash || (a.hash == b.hash && a.at < b.at);
    });
    return true;
}

// The zip open in z as the index knows it, its directory read into the
// index the first time it is met; nullptr when its file cannot be told,
// reading fails, or the index knows 256 zip files already.
indexedzip *knownzip(zipmember *z, const char *zippath, const directory &dir)
{
    zipindex *x = &theindex;
    fileid file;
    if (!regularfileid(z->fd, &file))
        return nullptr;
    for (int k = 0; k < x->zipcount; k++)
        if (samefile(x->zips[k].file, file) && x->zips[k].dir.offset == dir.offset && x->zips[k].dir.size == dir.size)
            return &x->zips[k];
    bool room = x->zipcount < zipsroom;
    indexedzip made{file, dir, 0, 0, false};
    bool fits = room && dir.size <= UINT32_MAX && indexdirectory(z, &made);
    if (z->failed)
        return nullptr;
    if (!fits && x->walked[0] == '\0')
        std::snprintf(x->walked, sizeof x->walked, "%s", zippath);
    if (!room)
        return nullptr;
    made.walked = !fits;
    x->zips[x->zipcount] = made;
    return &x->zips[x->zipcount++];
}

// Finds the entry named name through the index; false when the index has
// none of that name, or reading fails.
bool lookup(zipmember *z, const indexedzip &zip, const char *name, entry *found)
{
    const indexentry *first = theindex.entries + zip.first;
    const indexentry *last = first + zip.count;
    std::uint32_t hash = namehash(name, std::strlen(name));
    const indexentry *k =
        std::lower_bound(first, last, hash, [](const indexentry &e, std::uint32_t h) { return e.hash < h; });
    for (central c; k != last && k->hash == hash && !z->failed; k++) {
        std::uint64_t at = zip.dir.offset + k->at;
        if (readcentral(z, at, zip.dir.offset + zip.dir.size, entryahead, &c) &&
            isnamed(z, at, c, name, entryahead, found))
            return true;
    }
    return false;
}

// Finds the entry named name, by the index of its zip's directory where
// it has one; false, failing z, when there is none. A name that the index
// lacks is walked for all the same: the index is of the directory as it
// was first read, and the walk says what damage, if any, hides the name.
bool findmember(zipmember *z, const char *zippath, const directory &dir, const char *name, entry *found)
{
    indexedzip *zip = knownzip(z, zippath, dir);
    if (zip != nullptr && !zip->walked && lookup(z, *zip, name, found))
        return true;
    return !z->failed && findentry(z, dir, name, found);
}

// Refuses a member that this reader cannot unpack.
bool checkentry(zipmember *z, const entry &e, const char *name)
{
    char why[sizeof z->why];
    if ((e.flags & 1) != 0)
        std::snprintf(why, sizeof why, "member %s is encrypted", name);
    else if (e.method != 0 && e.method != Z_DEFLATED)
        std::snprintf(why, sizeof why, "member %s is compressed with method %u, not stored or deflated", name,
                      unsigned{e.method});
    else if (e.method == 0 && e.packedsize != e.size)
        std::snprintf(why, sizeof why, "member %s is damaged (stored, but its two sizes differ)", name);
    else
        return true;
    fail(z, why);
    return false;
}

// Finds the member's data after its local header, whose name and extra
// field are passed over by their own lengths, and gets ready to unpack it.
bool startdata(zipmember *z, const entry &e)
{
    const unsigned char *h;
    if (!bytesat(z, e.offset, localsize, &h))
        return false;
    if (le32(h) != localsig) {
        fail(z, "its central directory is damaged (it points to no local header)");
        return false;
    }
    z->at = e.offset + localsize + le16(h + 26) + le16(h + 28);
    z->packedleft = e.packedsize;
    z->size = e.size;
    z->wantcrc = e.crc;
    z->deflated = e.method == Z_DEFLATED;
    z->packedstart = z->packedend = 0;
    if (!z->deflated)
        return true;
    if (z->zready) {
        inflateReset(&z->z);
        return true;
    }
    // A negative window size: raw deflate data, without zlib's or gzip's
    // header and trailer, as a zip member holds it.
    if (inflateInit2(&z->z, -MAX_WBITS) != Z_OK) {
        fail(z, "zlib cannot start");
        return false;
    }
    z->zready = true;
    return true;
}

// Counts bytes handed out into the member's size and CRC-32.
void counted(zipmember *z, const char *bytes, std::size_t count)
{
    z->crc =
        static_cast<std::uint32_t>(crc32(z->crc, reinterpret_cast<const Bytef *>(bytes), static_cast<uInt>(count)));
    z->given += count;
}

// At the member's end: ends it, or fails it when its size or CRC-32 is not
// the directory's.
void checkend(zipmember *z)
{
    char why[sizeof z->why];
    if (z->given != z->size)
        std::snprintf(why, sizeof why, "it holds %" PRIu64 " bytes, not the %" PRIu64 " its directory records",
                      z->given, z->size);
    else if (z->crc != z->wantcrc)
        std::snprintf(why, sizeof why, "its CRC-32 is %08" PRIx32 ", not the %08" PRIx32 " its directory records",
                      z->crc, z->wantcrc);
    else {
        z->ended = true;
        return;
    }
    fail(z, why);
}

// The next bytes of a stored member, straight from the file.
std::size_t copysome(zipmember *z, char *buffer, std::size_t room)
{
    std::uint64_t left = z->size - z->given;
    std::size_t ask = left < room ? static_cast<std::size_t>(left) : room;
    std::size_t got = readat(z, z->at, buffer, ask);
    z->at += got;
    counted(z, buffer, got);
    if (got < ask) {
        if (!z->failed)
            fail(z, "the zip file is cut short");
    } else if (z->given == z->size) {
        checkend(z);
    }
    return got;
}

// Tops the packed buffer up from the member's data; false, failing z, when
// the data or the file ends first.
bool fillpacked(zipmember *z)
{
    if (z->packedleft == 0) {
        fail(z, "its deflate data is damaged (it ends before its last block)");
        return false;
    }
    std::size_t ask = z->packedleft < sizeof z->packed ? static_cast<std::size_t>(z->packedleft) : sizeof z->packed;
    std::size_t got = readat(z, z->at, z->packed, ask);
    z->at += got;
    z->packedleft -= got;
    z->packedstart = 0;
    z->packedend = got;
    if (got == 0 && !z->failed)
        fail(z, "the zip file is cut short");
    return got > 0 && !z->failed;
}

// The next bytes of a deflated member: at least one unless it has ended,
// whatever the packed bytes that that takes.
std::size_t inflatesome(zipmember *z, char *buffer, std::size_t room)
{
    for (;;) {
        if (z->packedstart == z->packedend && !fillpacked(z))
            return 0;
        int result = Z_OK;
        std::size_t made = inflatepacked(&z->z, z->packed, &z->packedstart, z->packedend, buffer, room, &result);
        counted(z, buffer, made);
        if (result == Z_STREAM_END) {
            checkend(z);
        } else if (result != Z_OK && result != Z_BUF_ERROR) {
            char why[sizeof z->why];
            std::snprintf(why, sizeof why, "its deflate data is damaged (%s)",
                          z->z.msg != nullptr ? z->z.msg : "zlib error");
            fail(z, why);
        }
        if (made > 0 || z->ended)
            return made;
    }
}

// Forgets the member read before, keeping zlib's state for the next.
void restart(zipmember *z)
{
    if (z->fd >= 0)
        closefile(z->fd);
    z->fd = -1;
    z->given = 0;
    z->crc = 0;
    z->ended = false;
    z->failed = false;
    z->why[0] = '\0';
    z->packedat = 0;
    z->packedstart = z->packedend = 0;
}

} // namespace

zipmember::~zipmember()
{
    if (zready)
        inflateEnd(&z);
    if (fd >= 0)
        closefile(fd);
}

bool openzipmember(zipmember *z, const char *zippath, const char *name, char *why, std::size_t whysize)
{
    restart(z);
    z->fd = openreading(zippath);
    directory dir;
    entry e;
    if (z->fd < 0)
        fail(z, std::strerror(errno));
    else if (findend(z, &dir) && findmember(z, zippath, dir, name, &e) && checkentry(z, e, name) && startdata(z, e))
        return true;
    std::snprintf(why, whysize, "%s", z->why);
    if (z->fd >= 0)
        closefile(z->fd);
    z->fd = -1;
    return false;
}

std::size_t readzipmember(zipmember *z, char *buffer, std::size_t room)
{
    if (z->ended || room == 0)
        return 0;
    if (room > mostatonce)
        room = mostatonce;
    return z->deflated ? inflatesome(z, buffer, room) : copysome(z, buffer, room);
}

const char *unindexedzip()
{
    return theindex.walked[0] != '\0' ? theindex.walked : nullptr;
}

void forgetzipdirectories()
{
    theindex.zipcount = 0;
    theindex.used = 0;
    theindex.walked[0] = '\0';
}

std::size_t inflatepacked(z_stream *z, unsigned char *packed, std::size_t *start, std::size_t end, char *buffer,
                          std::size_t room, int *result)
{
    z->next_in = packed + *start;
    z->avail_in = static_cast<uInt>(end - *start);
    z->next_out = reinterpret_cast<Bytef *>(buffer);
    z->avail_out = static_cast<uInt>(room);
    *result = inflate(z, Z_NO_FLUSH);
    *start = end - z->avail_in;
    return room - z->avail_out;
}
