// SPDX-License-Identifier: MIT
// An entry is plain text that a person can read:
//
//   procbox-scene measurement 1          the entry's own layout
//   measuring 1                          measuringversion
//   path 23 /shows/a/archives/oak.rib    each text after its length in bytes
//   size 48213
//   time 1712345678.123456789
//   member 7 oak.rib                     these three for a zip member only
//   membersize 1234
//   membercrc 89abcdef
//   payload 120
//   ...the payload's 120 bytes...
//   crc32 0badf00d                       zlib's CRC-32 of every byte before it
//
// Everything before "payload" is the key's text, and the entry's name is
// a 128-bit hash of it.
#include "measurecache.h"

#include "sysfile.h"
#include "textroom.h"

#include <zlib.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr char layoutline[] = "procbox-scene measurement 1\n";
constexpr char entryending[] = ".measure";
constexpr char temporarymark[] = ".measure.";
constexpr char temporaryending[] = ".tmp";
constexpr std::size_t hashdigits = 32;
constexpr std::size_t checksumline = sizeof "crc32 00000000\n" - 1;

// The key's text into c->keytext: false when it does not fit.
bool writekey(measurecache *c, const cachekey &key)
{
    textroom t{c->keytext, sizeof c->keytext};
    put(&t, layoutline);
    put(&t, "measuring ");
    putnumber(&t, key.version);
    put(&t, "\n");
    putcounted(&t, "path", key.path, std::strlen(key.path));
    put(&t, "size ");
    putnumber(&t, key.size);
    put(&t, "\ntime ");
    putnumber(&t, key.seconds);
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, ".%09u\n", static_cast<unsigned>(key.nanoseconds));
    put(&t, fraction);
    if (key.member != nullptr) {
        putcounted(&t, "member", key.member, std::strlen(key.member));
        put(&t, "membersize ");
        putnumber(&t, key.membersize);
        put(&t, "\nmembercrc ");
        puthex8(&t, key.membercrc);
        put(&t, "\n");
    }
    c->keylength = t.used;
    // An entry must keep room for its payload's line and its checksum.
    return !t.over && t.used + 32 + checksumline <= cacheentryroom;
}

// Two unrelated 64-bit hashes of the key's text, splitmix64's and
// MurmurHash3's finishers chained over its 8-byte words, make the
// entry's name: 128 bits, so that names collide by accident about never,
// and the whole key in the entry makes a collision a miss all the same.
std::uint64_t splitmix(std::uint64_t x)
{
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

std::uint64_t murmurfinish(std::uint64_t x)
{
    x = (x ^ (x >> 33)) * 0xff51afd7ed558ccdULL;
    x = (x ^ (x >> 33)) * 0xc4ceb9fe1a85ec53ULL;
    return x ^ (x >> 33);
}

// Bytes read as little-endian words whatever the machine, so that every
// machine sharing the folder names an entry alike.
std::uint64_t hashed(const char *p, std::size_t n, std::uint64_t seed, std::uint64_t (*mix)(std::uint64_t))
{
    std::uint64_t h = mix(seed ^ n);
    for (std::size_t at = 0; at < n; at += 8) {
        std::uint64_t word = 0;
        for (std::size_t k = 0; k < 8 && at + k < n; k++)
            word |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[at + k])) << (8 * k);
        h = mix(h ^ word) + 0x9e3779b97f4a7c15ULL;
    }
    return mix(h);
}

// Writes the entry's name into name, or with unique a temporary's: the
// rooms for them fit the longest.
void writename(const measurecache *c, char *name, std::size_t room, const char *unique, std::uint64_t made)
{
    std::uint64_t a = hashed(c->keytext, c->keylength, 0x243f6a8885a308d3ULL, splitmix);
    std::uint64_t b = hashed(c->keytext, c->keylength, 0x13198a2e03707344ULL, murmurfinish);
    if (unique == nullptr)
        std::snprintf(name, room, "%016llx%016llx%s", static_cast<unsigned long long>(a),
                      static_cast<unsigned long long>(b), entryending);
    else
        std::snprintf(name, room, "%016llx%016llx%s%s-%llu%s", static_cast<unsigned long long>(a),
                      static_cast<unsigned long long>(b), temporarymark, unique, static_cast<unsigned long long>(made),
                      temporaryending);
}

// The first failure, worded to follow the folder's name on a line: what
// failed, the system's words for why, and what the cache does from then.
void fail(measurecache *c, const char *what, const char *system, const char *after)
{
    if (c->failed)
        return;
    c->failed = true;
    if (system == nullptr)
        std::snprintf(c->why, sizeof c->why, "%s: %s", what, after);
    else
        std::snprintf(c->why, sizeof c->why, "%s (%s): %s", what, system, after);
}

constexpr char nocache[] = "lookups miss and nothing is stored";
constexpr char nomore[] = "nothing more is stored";
constexpr char unread[] = "a lookup that cannot read its entry misses";

bool ishex(char ch)
{
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f');
}

// The name of a file the cache makes: an entry's, or a temporary's, whose
// unique part holds letters, digits and '-' only.
enum class cachefile { foreign, entry, temporary };

cachefile kindofname(const char *name)
{
    for (std::size_t k = 0; k < hashdigits; k++)
        if (!ishex(name[k]))
            return cachefile::foreign;
    const char *rest = name + hashdigits;
    if (std::strcmp(rest, entryending) == 0)
        return cachefile::entry;
    if (std::strncmp(rest, temporarymark, sizeof temporarymark - 1) != 0)
        return cachefile::foreign;
    rest += sizeof temporarymark - 1;
    std::size_t n = std::strlen(rest);
    std::size_t endlength = sizeof temporaryending - 1;
    if (n <= endlength || std::strcmp(rest + n - endlength, temporaryending) != 0)
        return cachefile::foreign;
    for (std::size_t k = 0; k < n - endlength; k++) {
        char ch = rest[k];
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '-'))
            return cachefile::foreign;
    }
    return cachefile::temporary;
}

// The length of the line at p, its line feed included, within n bytes.
std::size_t linelength(const char *p, std::size_t n)
{
    const void *end = std::memchr(p, '\n', n);
    return end == nullptr ? n : static_cast<std::size_t>(static_cast<const char *>(end) - p) + 1;
}

// Checks the n bytes read into c->entry against the key's text: its
// checksum first, then its layout, its version, its key and its payload.
cachelook verified(measurecache *c, std::size_t n, const char **payload, std::size_t *length)
{
    const char *e = c->entry;
    if (n > cacheentryroom || n < c->keylength + checksumline)
        return cachelook::cut;
    const char *last = e + n - checksumline;
    if (std::memcmp(last, "crc32 ", 6) != 0 || last[checksumline - 1] != '\n')
        return cachelook::cut;
    std::uint32_t want = 0;
    for (std::size_t k = 6; k < 14; k++) {
        if (!ishex(last[k]))
            return cachelook::cut;
        want = want << 4 | static_cast<std::uint32_t>(last[k] <= '9' ? last[k] - '0' : last[k] - 'a' + 10);
    }
    auto checked = static_cast<uInt>(last - e);
    if (crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(e), checked) != want)
        return cachelook::badchecksum;
    std::size_t layout = sizeof layoutline - 1;
    if (std::memcmp(e, layoutline, layout) != 0)
        return cachelook::cut;
    std::size_t version = linelength(c->keytext + layout, c->keylength - layout);
    if (std::memcmp(e + layout, c->keytext + layout, version) != 0)
        return std::memcmp(e + layout, "measuring ", 10) == 0 ? cachelook::otherversion : cachelook::cut;
    if (std::memcmp(e, c->keytext, c->keylength) != 0)
        return cachelook::otherkey;
    const char *p = e + c->keylength;
    if (static_cast<std::size_t>(last - p) < 10 || std::memcmp(p, "payload ", 8) != 0)
        return cachelook::cut;
    std::size_t count = 0;
    auto [stop, error] = std::from_chars(p + 8, last, count);
    if (error != std::errc() || stop == p + 8 || *stop != '\n' || static_cast<std::size_t>(last - stop) != count + 2 ||
        last[-1] != '\n')
        return cachelook::cut;
    *payload = stop + 1;
    *length = count;
    return cachelook::hit;
}

// The entry: the key's text, the payload's line and bytes, the checksum.
std::size_t writeentry(measurecache *c, const char *payload, std::size_t length)
{
    textroom t{c->entry, cacheentryroom};
    put(&t, c->keytext, c->keylength);
    put(&t, "payload ");
    putnumber(&t, length);
    put(&t, "\n");
    put(&t, payload, length);
    put(&t, "\n");
    if (t.over || t.used + checksumline > cacheentryroom)
        return 0;
    auto crc = static_cast<std::uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(c->entry), static_cast<uInt>(t.used)));
    put(&t, "crc32 ");
    puthex8(&t, crc);
    put(&t, "\n");
    return t.used;
}

// What tells this process's temporaries from every other's: its host, its
// number there, and bytes that differ between two processes of one number
// (in two containers of one host name, say) and two caches of one process.
void makeunique(measurecache *c, const char *host, unsigned long process)
{
    char clean[41];
    std::size_t n = 0;
    for (; host[n] != '\0' && n < sizeof clean - 1; n++) {
        char ch = host[n];
        bool plain = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
        clean[n] = plain ? ch : '-';
    }
    clean[n] = '\0';
    auto now = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    auto tick = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    auto place = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(c));
    std::uint64_t random = splitmix(now ^ splitmix(tick ^ splitmix(place ^ process)));
    std::snprintf(c->unique, sizeof c->unique, "%s-%lu-%08x", n == 0 ? "host" : clean, process,
                  static_cast<unsigned>(random & 0xffffffffU));
}

#ifdef _WIN32

// The UTF-8 text as UTF-16 into a fixed room: its length, or 0 when it
// does not fit or is empty.
std::size_t widenedinto(const char *utf8, std::size_t length, wchar_t *wide, std::size_t room)
{
    // UTF-16 takes no more units than UTF-8 takes bytes.
    if (length == 0 || length >= room)
        return 0;
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8, static_cast<int>(length), wide, static_cast<int>(room - 1));
    if (n <= 0)
        return 0;
    wide[n] = L'\0';
    return static_cast<std::size_t>(n);
}

// FILETIME counts 100 ns from 1601.
constexpr std::int64_t unixepoch = 116444736000000000LL;

std::int64_t ticksof(const FILETIME &t)
{
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime);
}

std::int64_t ageof(const FILETIME &t)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (ticksof(now) - ticksof(t)) / 10000000;
}

// Names of ASCII bytes after the folder's.
void widenname(wchar_t *wide, std::size_t at, const char *name)
{
    for (; *name != '\0'; name++)
        wide[at++] = static_cast<wchar_t>(*name);
    wide[at] = L'\0';
}

bool notthere(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// A reader holds the entry, or it is being replaced or removed: Windows
// says so for a moment.
bool busy(DWORD error)
{
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

void failsystem(measurecache *c, const char *what, const char *after)
{
    if (!c->failed)
        fail(c, what, systemerror(GetLastError()).c_str(), after);
}

bool startfolder(measurecache *c)
{
    std::size_t n = widenedinto(c->folder, c->folderlength, c->wideentry, cachefolderroom);
    if (n == 0) {
        fail(c, "its name cannot be used", "not UTF-8, or too long", nocache);
        return false;
    }
    DWORD attributes = GetFileAttributesW(c->wideentry);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (notthere(GetLastError()))
            fail(c, "no such folder", nullptr, nocache);
        else
            failsystem(c, "it cannot be looked at", nocache);
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        fail(c, "not a folder", nullptr, nocache);
        return false;
    }
    c->wideentry[n] = L'\\';
    std::memcpy(c->widetemporary, c->wideentry, (n + 1) * sizeof(wchar_t));
    c->widefolderlength = n;
    char host[MAX_COMPUTERNAME_LENGTH + 1] = "";
    DWORD hostlength = sizeof host;
    if (!GetComputerNameA(host, &hostlength))
        host[0] = '\0';
    makeunique(c, host, GetCurrentProcessId());
    return true;
}

std::size_t readentry(measurecache *c, bool *opened, bool *touch)
{
    HANDLE h = CreateFileW(c->wideentry, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    *opened = h != INVALID_HANDLE_VALUE;
    if (!*opened) {
        DWORD error = GetLastError();
        if (!notthere(error) && !busy(error))
            failsystem(c, "cannot read an entry in it", unread);
        return 0;
    }
    std::size_t n = 0;
    DWORD got = 0;
    while (n < sizeof c->entry &&
           ReadFile(h, c->entry + n, static_cast<DWORD>(sizeof c->entry - n), &got, nullptr) != 0 && got > 0)
        n += got;
    FILETIME written{};
    *touch = GetFileTime(h, nullptr, nullptr, &written) != 0 && ageof(written) > cachetouchafter;
    CloseHandle(h);
    return n;
}

// Opens the entry anew, asking only for the right to set its times: a
// process without it leaves the time as it is.
void touchentry(measurecache *c)
{
    HANDLE h = CreateFileW(c->wideentry, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    SetFileTime(h, nullptr, nullptr, &now);
    CloseHandle(h);
}

bool writetemporary(measurecache *c, std::size_t length)
{
    for (int attempt = 0; attempt < 16; attempt++) {
        char *name = c->temporarypath + c->folderlength + 1;
        writename(c, name, sizeof c->temporarypath - c->folderlength - 1, c->unique, c->made++);
        widenname(c->widetemporary, c->widefolderlength + 1, name);
        HANDLE h = CreateFileW(c->widetemporary, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS)
                continue;
            failsystem(c, "cannot make a file in it", nomore);
            return false;
        }
        DWORD wrote = 0;
        bool whole = WriteFile(h, c->entry, static_cast<DWORD>(length), &wrote, nullptr) != 0 && wrote == length;
        if (!whole)
            failsystem(c, "cannot write a file in it", nomore);
        if (CloseHandle(h) == 0 && whole) {
            failsystem(c, "cannot write a file in it", nomore);
            whole = false;
        }
        if (!whole)
            DeleteFileW(c->widetemporary);
        return whole;
    }
    fail(c, "cannot make a file in it", "every name tried is taken", nomore);
    return false;
}

// A reader that holds the entry open keeps Windows from replacing it: a
// few tries over some 60 ms, then the store is given up without a word.
bool renametemporary(measurecache *c, bool *quietly)
{
    for (int attempt = 0;; attempt++) {
        if (MoveFileExW(c->widetemporary, c->wideentry, MOVEFILE_REPLACE_EXISTING) != 0)
            return true;
        if (attempt == 6 || !busy(GetLastError()))
            break;
        Sleep(static_cast<DWORD>(1) << attempt);
    }
    *quietly = busy(GetLastError());
    if (!*quietly)
        failsystem(c, "cannot rename a file in it", nomore);
    DeleteFileW(c->widetemporary);
    return false;
}

#else

std::int64_t secondsnow()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

void failerrno(measurecache *c, const char *what, const char *after)
{
    fail(c, what, std::strerror(errno), after);
}

bool startfolder(measurecache *c)
{
    struct stat info {};
    if (stat(c->folder, &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            fail(c, "no such folder", nullptr, nocache);
        else
            failerrno(c, "it cannot be looked at", nocache);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        fail(c, "not a folder", nullptr, nocache);
        return false;
    }
    char host[256] = "";
    if (gethostname(host, sizeof host - 1) != 0)
        host[0] = '\0';
    makeunique(c, host, static_cast<unsigned long>(getpid()));
    return true;
}

std::size_t readentry(measurecache *c, bool *opened, bool *touch)
{
    int fd = open(c->entrypath, O_RDONLY | O_CLOEXEC);
    *opened = fd >= 0;
    if (fd < 0) {
        if (errno != ENOENT)
            failerrno(c, "cannot read an entry in it", unread);
        return 0;
    }
    std::size_t n = 0;
    while (n < sizeof c->entry) {
        ssize_t got = read(fd, c->entry + n, sizeof c->entry - n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        n += static_cast<std::size_t>(got);
    }
    struct stat info {};
    *touch = fstat(fd, &info) == 0 && secondsnow() - info.st_mtime > cachetouchafter;
    close(fd);
    return n;
}

// Its owner, or whoever may write it, may set its time: another's hit
// leaves it as it is, and at worst prune removes an entry still in use.
void touchentry(measurecache *c)
{
    utimensat(AT_FDCWD, c->entrypath, nullptr, 0);
}

bool writeall(int fd, const char *bytes, std::size_t length)
{
    while (length > 0) {
        ssize_t wrote = write(fd, bytes, length);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        bytes += wrote;
        length -= static_cast<std::size_t>(wrote);
    }
    return true;
}

// No fsync: a writer's crash leaves its temporary, never an entry, and an
// entry torn by a crash of the machine fails its checksum; a flush to the
// disk on every store would cost more than most measurements. close comes
// before rename, as a shared file system sends the bytes by then.
bool writetemporary(measurecache *c, std::size_t length)
{
    for (int attempt = 0; attempt < 16; attempt++) {
        char *name = c->temporarypath + c->folderlength + 1;
        writename(c, name, sizeof c->temporarypath - c->folderlength - 1, c->unique, c->made++);
        int fd = open(c->temporarypath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            failerrno(c, "cannot make a file in it", nomore);
            return false;
        }
        bool whole = writeall(fd, c->entry, length);
        if (!whole)
            failerrno(c, "cannot write a file in it", nomore);
        if (close(fd) != 0 && whole) {
            failerrno(c, "cannot write a file in it", nomore);
            whole = false;
        }
        if (!whole)
            unlink(c->temporarypath);
        return whole;
    }
    fail(c, "cannot make a file in it", "every name tried is taken", nomore);
    return false;
}

bool renametemporary(measurecache *c, bool *quietly)
{
    *quietly = false;
    if (rename(c->temporarypath, c->entrypath) == 0)
        return true;
    failerrno(c, "cannot rename a file in it", nomore);
    unlink(c->temporarypath);
    return false;
}

#endif

// Whether prune removes a file of the cache of that age, in seconds, when
// entries unused for oldest seconds go; counts it kept when not.
bool due(cachepruned *p, cachefile kind, std::int64_t age, std::int64_t oldest, std::uint64_t size)
{
    if (age > (kind == cachefile::entry ? oldest : cachetemporaryage))
        return true;
    if (kind == cachefile::entry) {
        p->kept++;
        p->keptbytes += size;
    }
    return false;
}

// Counts what removing a file did; the first that failed, and why.
void removed(cachepruned *p, cachefile kind, bool gone, const char *name, const char *system)
{
    if (gone) {
        (kind == cachefile::entry ? p->removed : p->temporaries)++;
        return;
    }
    p->unremoved++;
    if (!p->failed)
        std::snprintf(p->why, sizeof p->why, "%s cannot be removed: %s", name, system);
    p->failed = true;
}

// Days as seconds, none below 0 and none past a million days.
std::int64_t secondsof(double days)
{
    return days > 0 ? static_cast<std::int64_t>((days < 1e6 ? days : 1e6) * 86400) : 0;
}

// The key's text and its entry's path: false for a key too long.
bool placekey(measurecache *c, const cachekey &key)
{
    if (!writekey(c, key))
        return false;
    char *name = c->entrypath + c->folderlength + 1;
    writename(c, name, sizeof c->entrypath - c->folderlength - 1, nullptr, 0);
#ifdef _WIN32
    widenname(c->wideentry, c->widefolderlength + 1, name);
#endif
    return true;
}

} // namespace

bool startcache(measurecache *c, const char *folder)
{
    c->reading = c->writing = false;
    c->failed = c->told = false;
    c->why[0] = '\0';
    c->made = 0;
    c->keylength = 0;
    std::size_t n = std::strlen(folder);
    // A trailing separator would double in every path; the root keeps its.
    while (n > 1 && (folder[n - 1] == '/' || folder[n - 1] == '\\'))
        n--;
    if (n == 0 || n >= cachefolderroom) {
        fail(c, n == 0 ? "no such folder" : "its name is too long", nullptr, nocache);
        return false;
    }
    std::memcpy(c->folder, folder, n);
    c->folder[n] = '\0';
    c->folderlength = n;
    if (!startfolder(c))
        return false;
#ifdef _WIN32
    char separator = '\\';
#else
    char separator = '/';
#endif
    std::memcpy(c->entrypath, c->folder, n);
    c->entrypath[n] = separator;
    std::memcpy(c->temporarypath, c->entrypath, n + 1);
    c->reading = c->writing = true;
    return true;
}

cachelook cachelookup(measurecache *c, const cachekey &key, const char **payload, std::size_t *length)
{
    if (!c->reading)
        return cachelook::off;
    if (!placekey(c, key))
        return cachelook::toolong;
    bool opened = false;
    bool touch = false;
    std::size_t n = readentry(c, &opened, &touch);
    if (!opened)
        return cachelook::absent;
    cachelook look = verified(c, n, payload, length);
    if (look == cachelook::hit && touch)
        touchentry(c);
    return look;
}

bool cachestore(measurecache *c, const cachekey &key, const char *payload, std::size_t length)
{
    if (!c->writing || length > cachepayloadroom || !placekey(c, key))
        return false;
    std::size_t n = writeentry(c, payload, length);
    if (n == 0)
        return false;
    bool quietly = false;
    if (writetemporary(c, n) && renametemporary(c, &quietly))
        return true;
    if (!quietly)
        c->writing = false;
    return false;
}

const char *cachewarning(measurecache *c)
{
    if (!c->failed || c->told)
        return nullptr;
    c->told = true;
    return c->why;
}

const char *cacheentrypath(measurecache *c, const cachekey &key)
{
    if (!c->reading || !placekey(c, key))
        return nullptr;
    return c->entrypath;
}

#ifdef _WIN32

bool stampkey(cachekey *key, const char *path)
{
    wchar_t wide[cachefolderroom + 64];
    if (widenedinto(path, std::strlen(path), wide, sizeof wide / sizeof wide[0]) == 0)
        return false;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (GetFileAttributesExW(wide, GetFileExInfoStandard, &data) == 0 ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return false;
    key->size = static_cast<std::uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
    std::int64_t since = ticksof(data.ftLastWriteTime) - unixepoch;
    std::int64_t seconds = since / 10000000;
    std::int64_t rest = since % 10000000;
    if (rest < 0) {
        seconds--;
        rest += 10000000;
    }
    key->seconds = seconds;
    key->nanoseconds = static_cast<std::uint32_t>(rest * 100);
    return true;
}

cachepruned cacheprune(const char *folder, double days)
{
    cachepruned p;
    wchar_t pattern[cachefolderroom + 64];
    std::size_t n = widenedinto(folder, std::strlen(folder), pattern, cachefolderroom);
    if (n == 0) {
        p.failed = true;
        std::snprintf(p.why, sizeof p.why, "the folder's name cannot be used");
        return p;
    }
    if (pattern[n - 1] != L'\\' && pattern[n - 1] != L'/')
        pattern[n++] = L'\\';
    widenname(pattern, n, "*");
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileExW(pattern, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) {
        p.failed = true;
        std::snprintf(p.why, sizeof p.why, "the folder cannot be read: %s", systemerror(GetLastError()).c_str());
        return p;
    }
    std::int64_t oldest = secondsof(days);
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            continue;
        char name[MAX_PATH];
        std::size_t k = 0;
        for (; found.cFileName[k] != L'\0' && k < sizeof name - 1; k++)
            name[k] = found.cFileName[k] < 128 ? static_cast<char>(found.cFileName[k]) : '?';
        name[k] = '\0';
        cachefile kind = kindofname(name);
        if (kind == cachefile::foreign)
            continue;
        std::uint64_t size = static_cast<std::uint64_t>(found.nFileSizeHigh) << 32 | found.nFileSizeLow;
        if (!due(&p, kind, ageof(found.ftLastWriteTime), oldest, size))
            continue;
        widenname(pattern, n, name);
        bool gone = DeleteFileW(pattern) != 0;
        removed(&p, kind, gone, name, gone ? "" : systemerror(GetLastError()).c_str());
    } while (FindNextFileW(h, &found) != 0);
    FindClose(h);
    return p;
}

#else

bool stampkey(cachekey *key, const char *path)
{
    struct stat info {};
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    key->size = static_cast<std::uint64_t>(info.st_size);
    key->seconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
    key->nanoseconds = static_cast<std::uint32_t>(info.st_mtim.tv_nsec);
    return true;
}

cachepruned cacheprune(const char *folder, double days)
{
    cachepruned p;
    DIR *dir = opendir(folder);
    if (dir == nullptr) {
        p.failed = true;
        std::snprintf(p.why, sizeof p.why, "the folder cannot be read: %s", std::strerror(errno));
        return p;
    }
    int fd = dirfd(dir);
    std::int64_t now = secondsnow();
    std::int64_t oldest = secondsof(days);
    for (dirent *d = readdir(dir); d != nullptr; d = readdir(dir)) {
        cachefile kind = kindofname(d->d_name);
        struct stat info {};
        if (kind == cachefile::foreign || fstatat(fd, d->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode))
            continue;
        if (!due(&p, kind, now - info.st_mtime, oldest, static_cast<std::uint64_t>(info.st_size)))
            continue;
        // Another prune may have removed it first.
        bool gone = unlinkat(fd, d->d_name, 0) == 0;
        if (gone || errno != ENOENT)
            removed(&p, kind, gone, d->d_name, gone ? "" : std::strerror(errno));
    }
    closedir(dir);
    return p;
}

#endif
