// SPDX-License-Identifier: MIT
#include "textout.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// "00" to "99".
struct digitpairs {
    char text[200];
    constexpr digitpairs() : text()
    {
        for (std::size_t i = 0; i < 100; i++) {
            text[2 * i] = static_cast<char>('0' + i / 10);
            text[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
};
constexpr digitpairs pairs;

// Writes the bytes to the file, unless a write has failed; keeps the
// failure's error number.
void writeout(textout *t, const char *bytes, std::size_t length)
{
    if (t->failed || t->file == nullptr)
        return;
    errno = 0;
    if (std::fwrite(bytes, 1, length, t->file) != length) {
        t->failed = true;
        t->error = errno != 0 ? errno : EIO;
    }
}

} // namespace

void starttext(textout *t, std::FILE *f)
{
    if (!t->bytes)
        t->bytes.reset(new char[textoutsize]);
    t->file = f;
    t->used = 0;
    t->failed = false;
    t->error = 0;
}

bool flushtext(textout *t)
{
    if (t->used > 0)
        writeout(t, t->bytes.get(), t->used);
    t->used = 0;
    return !t->failed;
}

int finishtext(textout *t)
{
    if (flushtext(t) && t->file != nullptr) {
        errno = 0;
        if (std::fflush(t->file) != 0 || std::ferror(t->file) != 0) {
            t->failed = true;
            t->error = errno != 0 ? errno : EIO;
        }
    }
    return t->failed ? t->error : 0;
}

int closetext(textout *t)
{
    errno = 0;
    bool closed = std::fclose(t->file) == 0;
    t->file = nullptr;
    return closed ? 0 : errno != 0 ? errno : EIO;
}

void putlongtext(textout *t, const char *bytes, std::size_t length)
{
    flushtext(t);
    // More than the buffer holds goes straight to the file.
    if (length > textoutsize) {
        writeout(t, bytes, length);
        return;
    }
    std::memcpy(t->bytes.get(), bytes, length);
    t->used = length;
}

std::size_t numbertext(char *out, double v)
{
    double a = std::fabs(v);
    if (a == 0) {
        out[0] = '0';
        return 1;
    }
    if (!(a >= 1e-4 && a < 1e6))
        return static_cast<std::size_t>(std::to_chars(out, out + numbertextroom, v, std::chars_format::general, 7).ptr -
                                        out);
    // The digits before the point, from -3 (1e-4) to 6, leave the decimals
    // of seven significant ones: n holds those seven.
    static const double tens[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};
    int decimals = 10 - (a >= 1e-3) - (a >= 1e-2) - (a >= 1e-1) - (a >= 1e0) - (a >= 1e1) - (a >= 1e2) - (a >= 1e3) -
                   (a >= 1e4) - (a >= 1e5);
    // Rounded half up: below 2^24 the fraction is exact.
    double scaled = a * tens[decimals];
    auto n = static_cast<std::uint32_t>(scaled);
    n += scaled - n >= 0.5 ? 1 : 0;
    if (n >= 10000000) { // rounding reached the next power of ten
        n = 1000000;
        decimals--;
    }
    // Two digits at a time, in pieces that do not wait on each other; then
    // stores of a fixed size, and no branch that depends on the digits, as
    // coordinates come in no order a processor could foresee.
    char digits[16] = {};
    std::size_t high = n / 10000;
    std::size_t low = n % 10000;
    digits[0] = static_cast<char>('0' + high / 100);
    std::memcpy(digits + 1, pairs.text + 2 * (high % 100), 2);
    std::memcpy(digits + 3, pairs.text + 2 * (low / 100), 2);
    std::memcpy(digits + 5, pairs.text + 2 * (low % 100), 2);
    // Past the last digit that is not a trailing zero; the first is not.
    unsigned nonzero = 1U | (digits[1] != '0' ? 2U : 0U) | (digits[2] != '0' ? 4U : 0U) | (digits[3] != '0' ? 8U : 0U) |
                       (digits[4] != '0' ? 16U : 0U) | (digits[5] != '0' ? 32U : 0U) | (digits[6] != '0' ? 64U : 0U);
    int last = 32 - __builtin_clz(nonzero);
    char *o = out;
    *o = '-';
    o += v < 0 ? 1 : 0;
    int integral = 7 - decimals;
    if (integral <= 0) { // 0.000 and the digits
        static const char zeros[8] = {'0', '.', '0', '0', '0', '0', '0', '0'};
        std::memcpy(o, zeros, 8);
        o += 2 - integral;
        std::memcpy(o, digits, 8);
        return static_cast<std::size_t>(o + last - out);
    }
    std::memcpy(o, digits, 8);
    std::memcpy(o + integral + 1, digits + integral, 8);
    o[integral] = '.';
    return static_cast<std::size_t>(o - out) + static_cast<std::size_t>(last > integral ? last + 1 : integral);
}

void putnumber(textout *t, double v)
{
    textused(t, numbertext(textroom(t, numbertextroom), v));
}
