// SPDX-License-Identifier: MIT
#include "ribinput.h"

#include "filter.h"
#include "sysfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>

#ifdef _WIN32
#include <io.h>
#define readbytes _read
#else
#include <unistd.h>
#define readbytes read
#endif

namespace {

// Reads and inflations are asked for no more than this at once: the count
// of bytes that the calls take is 32 bits wide on some systems.
constexpr std::size_t mostatonce = std::size_t{1} << 30;

void fail(ribinput *in, const char *why)
{
    std::snprintf(in->why, sizeof in->why, "%s", why);
    in->failed = true;
    in->ended = true;
}

// Reads what the file has ready into buffer, waiting as a blocking read
// would when a non-blocking one finds nothing; 0 at its end or on an
// error, which fails the input. Whoever made the pipe of a standard input
// may have set O_NONBLOCK on it.
std::size_t readraw(ribinput *in, void *buffer, std::size_t room)
{
    if (in->rawended)
        return 0;
    if (room > mostatonce)
        room = mostatonce;
    if (in->zip != nullptr) {
        std::size_t n = readzipmember(in->zip.get(), static_cast<char *>(buffer), room);
        if (n == 0) {
            in->rawended = true;
            if (in->zip->failed)
                fail(in, in->zip->why);
        }
        return n;
    }
    for (;;) {
        auto n = readbytes(in->fd, buffer, static_cast<unsigned>(room));
        if (n > 0)
            return static_cast<std::size_t>(n);
        if (n < 0 && (errno == EINTR || waitedforinput(in->fd)))
            continue;
        in->rawended = true;
        if (n < 0)
            fail(in, std::strerror(errno));
        return 0;
    }
}

// Tops the packed buffer up; false when nothing more comes.
bool fillpacked(ribinput *in)
{
    if (in->packedstart == in->packedend)
        in->packedstart = in->packedend = 0;
    if (in->packedend == sizeof in->packed)
        return true;
    std::size_t n = readraw(in, in->packed + in->packedend, sizeof in->packed - in->packedend);
    in->packedend += n;
    return n > 0;
}

// Looks at the first bytes: gzip's magic makes the rest packed text.
void start(ribinput *in)
{
    while (in->packedend < 2 && fillpacked(in)) {}
    if (in->failed)
        return;
    in->compressed = in->packedend >= 2 && in->packed[0] == 0x1F && in->packed[1] == 0x8B;
    if (!in->compressed)
        return;
    // 16 above the window size asks zlib to read and check gzip's header
    // and trailer itself.
    if (inflateInit2(&in->z, 16 + MAX_WBITS) != Z_OK) {
        fail(in, "zlib cannot start");
        return;
    }
    in->zready = true;
    in->inflating = true;
}

// Between two gzip members: a file may hold several, one after the other,
// and be padded with zero bytes after the last.
bool nextmember(ribinput *in)
{
    for (;;) {
        while (in->packedstart < in->packedend && in->packed[in->packedstart] == 0)
            in->packedstart++;
        if (in->packedend - in->packedstart >= 2)
            break;
        if (in->packedstart < in->packedend && in->packedstart > 0) {
            std::memmove(in->packed, in->packed + in->packedstart, in->packedend - in->packedstart);
            in->packedend -= in->packedstart;
            in->packedstart = 0;
        }
        if (!fillpacked(in)) {
            if (in->failed)
                return false;
            if (in->packedstart < in->packedend)
                fail(in, "its gzip data is followed by other bytes");
            return false;
        }
    }
    if (in->packed[in->packedstart] != 0x1F || in->packed[in->packedstart + 1] != 0x8B) {
        fail(in, "its gzip data is followed by other bytes");
        return false;
    }
    inflateReset(&in->z);
    in->inflating = true;
    return true;
}

// Unpacks the next bytes of text into buffer. Bytes that zlib made before
// it found the data damaged are handed out first, as gzip -dc writes them;
// the fault ends the next read.
std::size_t inflatesome(ribinput *in, char *buffer, std::size_t room)
{
    if (room > mostatonce)
        room = mostatonce;
    for (;;) {
        if (in->failsnext) {
            in->failed = in->ended = true;
            return 0;
        }
        if (!in->inflating && !nextmember(in))
            return 0;
        if (in->packedstart == in->packedend && !fillpacked(in)) {
            if (!in->failed)
                fail(in, "its gzip data is cut short");
            return 0;
        }
        int result = Z_OK;
        std::size_t made = inflatepacked(&in->z, in->packed, &in->packedstart, in->packedend, buffer, room, &result);
        if (result == Z_STREAM_END)
            in->inflating = false;
        else if (result != Z_OK && result != Z_BUF_ERROR) {
            std::snprintf(in->why, sizeof in->why, "its gzip data is damaged (%s)",
                          in->z.msg != nullptr ? in->z.msg : "zlib error");
            in->failsnext = true;
        }
        if (made > 0)
            return made;
    }
}

// The '!' of a path A.zip!B that names member B of the zip file A: one
// that no file has as its very name.
const char *memberbang(const char *path)
{
    const char *bang = zipbang(path);
    return bang != nullptr && whatisat(path) != pathkind::regularfile ? bang : nullptr;
}

// Opens member B of the zip file A that path names as A.zip!B.
bool openmember(ribinput *in, const char *path, const char *bang)
{
    std::string zip(path, bang);
    in->zip.reset(new zipmember);
    if (!openzipmember(in->zip.get(), zip.c_str(), bang + 1, in->why, sizeof in->why)) {
        in->failed = true;
        return false;
    }
    in->name = path;
    start(in);
    return true;
}

} // namespace

ribinput::~ribinput()
{
    if (zready)
        inflateEnd(&z);
    if (owned && fd >= 0)
        closefile(fd);
}

bool openinput(ribinput *in, const char *path)
{
    if (std::strcmp(path, "-") == 0) {
        openinputfd(in, 0, "standard input");
        return true;
    }
    const char *bang = memberbang(path);
    if (bang != nullptr)
        return openmember(in, path, bang);
    int fd = openreading(path);
    if (fd < 0) {
        std::snprintf(in->why, sizeof in->why, "%s", std::strerror(errno));
        in->failed = true;
        return false;
    }
    openinputfd(in, fd, path);
    in->owned = true;
    return true;
}

void openinputfd(ribinput *in, int fd, const char *name)
{
    in->fd = fd;
    in->name = name;
#ifdef _WIN32
    _setmode(fd, _O_BINARY);
#endif
    start(in);
}

bool readsoutput(const ribinput *in, int out)
{
    fileid output;
    fileid input;
    return regularfileid(out, &output) && regularfileid(in->fd, &input) && samefile(output, input);
}

bool writesinput(const char *path, const char *input)
{
    fileid written;
    fileid read;
    if (!regularfileid(path, &written))
        return false;
    if (std::strcmp(input, "-") == 0)
        return regularfileid(0, &read) && samefile(written, read);
    const char *bang = memberbang(input);
    std::string file = bang != nullptr ? std::string(input, bang) : std::string(input);
    return regularfileid(file.c_str(), &read) && samefile(written, read);
}

std::string offsetwords(const ribinput &in, std::uint64_t offset)
{
    return "byte offset " + std::to_string(offset) + (in.compressed ? " of its unpacked text" : "");
}

std::size_t readinput(ribinput *in, char *buffer, std::size_t room)
{
    if (in->ended || room == 0)
        return 0;
    if (room > in->most)
        room = in->most;
    std::size_t n;
    if (in->compressed) {
        n = inflatesome(in, buffer, room);
    } else if (in->packedstart < in->packedend) {
        // The bytes read to look for gzip's magic come first.
        n = in->packedend - in->packedstart;
        if (n > room)
            n = room;
        std::memcpy(buffer, in->packed + in->packedstart, n);
        in->packedstart += n;
    } else {
        n = readraw(in, buffer, room);
    }
    if (n == 0)
        in->ended = true;
    in->given += n;
    return n;
}
