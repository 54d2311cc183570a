// SPDX-License-Identifier: MIT
// A short encoder of binary RIB for the tests: each function gives the
// bytes of one encoded token, as the RIB binary encoding lays them out, so
// that a test's input can be read in its source.
#ifndef PROCBOX_TESTS_RIBENCODER_H
#define PROCBOX_TESTS_RIBENCODER_H

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

namespace encode {

// count bytes of value, most significant first.
inline std::string bigendian(std::uint64_t value, int count)
{
    std::string bytes;
    for (int k = count - 1; k >= 0; k--)
        bytes += static_cast<char>((value >> (8 * k)) & 0xFF);
    return bytes;
}

inline std::string byte(int b)
{
    return std::string(1, static_cast<char>(b));
}

// 0200 + 4d + w: w + 1 bytes of a signed integer, the last d of them after
// the point.
inline std::string fixed(std::int64_t raw, int d, int bytes)
{
    return byte(0x80 + 4 * d + bytes - 1) + bigendian(static_cast<std::uint64_t>(raw), bytes);
}

inline std::string integer(std::int64_t value)
{
    int bytes = 1;
    while (bytes < 4 &&
           (value < -(std::int64_t{1} << (8 * bytes - 1)) || value >= (std::int64_t{1} << (8 * bytes - 1))))
        bytes++;
    return fixed(value, 0, bytes);
}

inline std::string float32(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return byte(0xA4) + bigendian(bits, 4);
}

inline std::string float64(double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return byte(0xA5) + bigendian(bits, 8);
}

// 0220 + n for up to 15 bytes, else 0240 + l and l + 1 bytes of length;
// lengthbytes asks for a wider form than needed.
inline std::string string(const std::string &text, int lengthbytes = 0)
{
    if (text.size() < 16 && lengthbytes == 0)
        return byte(0x90 + static_cast<int>(text.size())) + text;
    int l = lengthbytes > 0 ? lengthbytes : text.size() < 256 ? 1 : text.size() < 65536 ? 2 : 4;
    return byte(0xA0 + l - 1) + bigendian(text.size(), l) + text;
}

// 0310 + l: l + 1 bytes of count, then the 32-bit floats, the whole [...].
inline std::string floats(std::initializer_list<float> values)
{
    int l = values.size() < 256 ? 1 : 2;
    std::string bytes = byte(0xC8 + l - 1) + bigendian(values.size(), l);
    for (float value : values) {
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        bytes += bigendian(bits, 4);
    }
    return bytes;
}

// 0314: binds a code to a request's name; 0246 then stands for it.
inline std::string definerequest(int code, const std::string &name)
{
    return byte(0xCC) + byte(code) + string(name);
}

inline std::string request(int code)
{
    return byte(0xA6) + byte(code);
}

// 0315 or 0316: binds an id to a string; 0317 or 0320 then stands for it.
inline std::string definestring(int id, const std::string &text)
{
    return id < 256 ? byte(0xCD) + byte(id) + string(text)
                    : byte(0xCE) + bigendian(static_cast<std::uint64_t>(id), 2) + string(text);
}

inline std::string stringref(int id)
{
    return id < 256 ? byte(0xCF) + byte(id) : byte(0xD0) + bigendian(static_cast<std::uint64_t>(id), 2);
}

} // namespace encode

#endif
