// SPDX-License-Identifier: MIT
// A short writer of zip files for the tests: each member's local header and
// data, the central directory and the end record, laid out as the zip
// format lays them out, with zlib's raw deflate for deflated members; and
// what a test needs to make one that is out of the ordinary.
#ifndef PROCBOX_TESTS_ZIPWRITER_H
#define PROCBOX_TESTS_ZIPWRITER_H

#include "deflater.h"

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zipwrite {

// count bytes of value, least significant first.
inline std::string le(std::uint64_t value, int count)
{
    std::string bytes;
    for (int k = 0; k < count; k++)
        bytes += static_cast<char>((value >> (8 * k)) & 0xFF);
    return bytes;
}

// data as raw deflate data, without zlib's header and trailer.
inline std::string rawdeflate(const std::string &data)
{
    return deflatewith(data, -MAX_WBITS);
}

// One stored block of deflate data, by hand: a byte that says whether it
// is the last block, then its length, the length's complement and the data.
inline std::string storedblock(const std::string &data, bool last)
{
    return le(last ? 1 : 0, 1) + le(data.size(), 2) + le(~data.size() & 0xFFFF, 2) + data;
}

inline std::uint32_t crc(const std::string &data)
{
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef *>(data.data()), static_cast<uInt>(data.size())));
}

struct member {
    std::string name;
    std::string data;
    unsigned method = Z_DEFLATED;      // 0: stored; any other number is recorded, and the data stored as it is
    bool descriptor = false;           // CRC-32 and sizes after the data, zeros in the local header
    bool zip64 = false;                // sizes and offset in the central header's zip64 extra field
    unsigned flags = 0;                // more flag bits: 1 says encrypted
    std::optional<std::string> packed; // the member's bytes in the file, in place of data packed
    std::string localname;             // the local header's name, when not the member's
    std::string localextra;            // the local header's extra field
    std::uint32_t crcflip = 0;         // bits turned over in the recorded CRC-32
};

inline member stored(const std::string &name, const std::string &data)
{
    member m;
    m.name = name;
    m.data = data;
    m.method = 0;
    return m;
}

inline member deflated(const std::string &name, const std::string &data)
{
    member m;
    m.name = name;
    m.data = data;
    return m;
}

// m with its recorded CRC-32 wrong in the bits of flip.
inline member withcrcflip(member m, std::uint32_t flip)
{
    m.crcflip = flip;
    return m;
}

// m with packed as its bytes in the file, whatever its data.
inline member packedas(member m, const std::string &packed)
{
    m.packed = packed;
    return m;
}

inline std::string packedbytes(const member &m)
{
    if (m.packed)
        return *m.packed;
    return m.method == Z_DEFLATED ? rawdeflate(m.data) : m.data;
}

inline std::string localheader(const member &m, std::uint32_t crc, std::uint64_t packedsize)
{
    const std::string &name = m.localname.empty() ? m.name : m.localname;
    bool zeros = m.descriptor;
    return le(0x04034b50, 4) + le(20, 2) + le(m.flags | (m.descriptor ? 8U : 0U), 2) + le(m.method, 2) + le(0, 2) +
           le(0x21, 2) + le(zeros ? 0 : crc, 4) + le(zeros ? 0 : packedsize, 4) + le(zeros ? 0 : m.data.size(), 4) +
           le(name.size(), 2) + le(m.localextra.size(), 2) + name + m.localextra;
}

inline std::string centralheader(const member &m, std::uint32_t crc, std::uint64_t packedsize, std::uint64_t offset)
{
    std::string extra;
    if (m.zip64)
        extra = le(1, 2) + le(24, 2) + le(m.data.size(), 8) + le(packedsize, 8) + le(offset, 8);
    std::uint64_t all = 0xFFFFFFFF;
    return le(0x02014b50, 4) + le(20, 2) + le(m.zip64 ? 45 : 20, 2) + le(m.flags | (m.descriptor ? 8U : 0U), 2) +
           le(m.method, 2) + le(0, 2) + le(0x21, 2) + le(crc, 4) + le(m.zip64 ? all : packedsize, 4) +
           le(m.zip64 ? all : m.data.size(), 4) + le(m.name.size(), 2) + le(extra.size(), 2) + le(0, 2) + le(0, 2) +
           le(0, 2) + le(0, 4) + le(m.zip64 ? all : offset, 4) + m.name + extra;
}

// The zip64 end record and its locator, for a directory of count entries.
inline std::string zip64end(std::uint64_t at, std::uint64_t count, std::uint64_t size, std::uint64_t offset)
{
    return le(0x06064b50, 4) + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 4) + le(0, 4) + le(count, 8) + le(count, 8) +
           le(size, 8) + le(offset, 8) + le(0x07064b50, 4) + le(0, 4) + le(at, 8) + le(1, 4);
}

// The zip file of members, in their order; with zip64 its end record
// leaves the directory's place to the zip64 end record. Its offsets count
// from start, where its first byte is to stand in its file.
inline std::string zipfile(const std::vector<member> &members, const std::string &comment = "", bool zip64 = false,
                           std::uint64_t start = 0)
{
    std::string file, central;
    for (const member &m : members) {
        std::string packed = packedbytes(m);
        std::uint32_t sum = crc(m.data) ^ m.crcflip;
        std::uint64_t offset = start + file.size();
        file += localheader(m, sum, packed.size()) + packed;
        if (m.descriptor)
            file += le(0x08074b50, 4) + le(sum, 4) + le(packed.size(), 4) + le(m.data.size(), 4);
        central += centralheader(m, sum, packed.size(), offset);
    }
    std::uint64_t offset = start + file.size(), count = members.size();
    file += central;
    if (zip64)
        file += zip64end(start + file.size(), count, central.size(), offset);
    return file + le(0x06054b50, 4) + le(0, 2) + le(0, 2) + le(zip64 ? 0xFFFF : count, 2) +
           le(zip64 ? 0xFFFF : count, 2) + le(zip64 ? 0xFFFFFFFF : central.size(), 4) +
           le(zip64 ? 0xFFFFFFFF : offset, 4) + le(comment.size(), 2) + comment;
}

} // namespace zipwrite

#endif
