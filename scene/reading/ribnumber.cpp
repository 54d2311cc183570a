// SPDX-License-Identifier: MIT
#include "ribnumber.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

namespace {

// What a byte is to a number.
enum numberbyte : unsigned char { digitbyte, signbyte, pointbyte, exponentbyte, otherbyte };

// A table: every byte of a bound's values is looked up.
struct numberbytes {
    numberbyte of[256];
    constexpr numberbytes() : of()
    {
        for (numberbyte &b : of)
            b = otherbyte;
        for (char c = '0'; c <= '9'; c++)
            of[static_cast<unsigned char>(c)] = digitbyte;
        of[static_cast<unsigned char>('+')] = of[static_cast<unsigned char>('-')] = signbyte;
        of[static_cast<unsigned char>('.')] = pointbyte;
        of[static_cast<unsigned char>('e')] = of[static_cast<unsigned char>('E')] = exponentbyte;
    }
};
constexpr numberbytes numberbytetable;

constexpr numberstate no = numberstate::notanumber;

// The machine's moves: the state after each kind of byte, by state.
constexpr numberstate numbermoves[][otherbyte + 1] = {
    // digit                    sign                  point                  exponent             other
    {numberstate::whole, numberstate::sign, numberstate::point, no, no},          // nothing
    {numberstate::whole, no, numberstate::point, no, no},                         // sign
    {numberstate::whole, no, numberstate::pointafter, numberstate::exponent, no}, // whole
    {numberstate::fraction, no, no, no, no},                                      // point
    {numberstate::fraction, no, no, numberstate::exponent, no},                   // pointafter
    {numberstate::fraction, no, no, numberstate::exponent, no},                   // fraction
    {numberstate::exponentdigit, numberstate::exponentsign, no, no, no},          // exponent
    {numberstate::exponentdigit, no, no, no, no},                                 // exponentsign
    {numberstate::exponentdigit, no, no, no, no},                                 // exponentdigit
    {no, no, no, no, no},                                                         // notanumber
};
static_assert(sizeof numbermoves / sizeof numbermoves[0] == static_cast<int>(numberstate::notanumber) + 1,
              "a row of moves for each state");

// Whether a number's text that from_chars found out of range stands for a
// magnitude below 1, an underflow within rounding of 0, rather than one
// past the largest double: the power of ten of its first significant
// digit, with its exponent, decides.
bool underflows(const char *p, const char *e)
{
    long long order = 0;
    bool significant = false;
    bool point = false;
    for (; p < e && *p != 'e' && *p != 'E'; p++) {
        if (*p == '.')
            point = true;
        else if (*p >= '0' && *p <= '9') {
            significant = significant || *p != '0';
            order += !point && significant ? 1 : point && !significant ? -1 : 0;
        }
    }
    if (p == e)
        return order <= 0;
    p++;
    bool negative = p < e && *p == '-';
    p += p < e && (*p == '-' || *p == '+') ? 1 : 0;
    long long exponent = 0;
    for (; p < e && exponent < 1000000000; p++)
        exponent = exponent * 10 + (*p - '0');
    return (negative ? order - exponent : order + exponent) <= 0;
}

} // namespace

numberstate numberfeed(numberstate s, const char *text, std::size_t length)
{
    for (std::size_t k = 0; k < length && s != no; k++)
        s = numbermoves[static_cast<int>(s)][numberbytetable.of[static_cast<unsigned char>(text[k])]];
    return s;
}

bool numberends(numberstate s)
{
    return s == numberstate::whole || s == numberstate::pointafter || s == numberstate::fraction ||
           s == numberstate::exponentdigit;
}

bool ribnumber(const char *text, std::size_t length)
{
    return numberends(numberfeed(numberstate::nothing, text, length));
}

bool numbervalue(const char *text, std::size_t length, double *value)
{
    const char *e = text + length;
    bool signed_ = length > 0 && (*text == '+' || *text == '-');
    const char *digits = text + (signed_ ? 1 : 0);
    // from_chars reads exactly the grammar's numbers once they begin with
    // a digit or a point, not inf or nan; it takes no plus sign.
    if (digits == e || !((*digits >= '0' && *digits <= '9') || *digits == '.'))
        return false;
    auto [stop, error] = std::from_chars(*text == '+' ? digits : text, e, *value);
    if (stop != e)
        return false;
    if (error == std::errc::result_out_of_range) {
        double magnitude = underflows(digits, e) ? 0.0 : std::numeric_limits<double>::infinity();
        *value = *text == '-' ? -magnitude : magnitude;
        return true;
    }
    return error == std::errc();
}

const char *plaindecimals(const char *text, const char *e, double *below, bool *negative, bool *digit)
{
    const char *p = text;
    *negative = p < e && *p == '-';
    if (p < e && (*p == '-' || *p == '+'))
        p++;
    // A whole part of 15 digits at most is exact in a double, and so is
    // one more than it.
    std::uint64_t whole = 0;
    int wholedigits = 0;
    for (; p < e && static_cast<unsigned>(*p - '0') < 10 && wholedigits < 15; p++, wholedigits++)
        whole = whole * 10 + static_cast<unsigned>(*p - '0');
    bool fraction = false;
    if (p < e && *p == '.') {
        const char *first = ++p;
        while (p < e && static_cast<unsigned>(*p - '0') < 10)
            p++;
        fraction = p > first;
    }
    *digit = wholedigits > 0 || fraction;
    *below = static_cast<double>(whole + 1);
    return p;
}
