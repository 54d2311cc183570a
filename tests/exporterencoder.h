// SPDX-License-Identifier: MIT
// ASCII RIB re-encoded in binary as a scene exporter writes it, for the
// tests: every string defined once, in order from id 0 (one id byte up to
// 255, two after), right before its first use and referred to from then
// on; request names defined with 0314 and referred to with 0246, a few
// left as ASCII words; numbers and arrays of numbers encoded; no blanks
// between binary tokens and ASCII words. Each value stays exactly what the
// ASCII text says: a number takes the narrowest encoding that holds it (an
// integer, a fixed-point number, a 32-bit float, else a 64-bit one), an
// array 0310 when 32-bit floats hold all its numbers. What cannot be
// encoded (a string that the text cuts off, a word that is no number)
// stays as the text writes it. The text is taken apart by procbox-scene's
// own reader.
#ifndef PROCBOX_TESTS_EXPORTERENCODER_H
#define PROCBOX_TESTS_EXPORTERENCODER_H

#include "requests.h"
#include "ribencoder.h"
#include "ribinput.h"
#include "ribreader.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace exporter {

// The names that exporters write as ASCII words among the binary tokens.
inline const std::set<std::string> &asciinames()
{
    static const std::set<std::string> names = {"version", "Option", "Format", "Display", "Clipping", "FrameBegin"};
    return names;
}

struct exported {
    std::string bytes;
    bool ascii = true; // the text held no binary RIB, which is copied as it is
    unsigned strings = 0;
    int requests = 0;
};

// The value of a string as RIB's escapes write it.
inline std::string unescaped(const std::string &text)
{
    std::string value;
    for (std::size_t k = 0; k < text.size(); k++) {
        char c = text[k];
        if (c != '\\' || k + 1 == text.size()) {
            value += c;
            continue;
        }
        c = text[++k];
        if (c >= '0' && c <= '7') {
            int code = 0;
            for (int n = 0; n < 3 && k < text.size() && text[k] >= '0' && text[k] <= '7'; n++, k++)
                code = code * 8 + (text[k] - '0');
            k--;
            value += static_cast<char>(code);
            continue;
        }
        switch (c) {
        case 'n':
            value += '\n';
            break;
        case 'r':
            value += '\r';
            break;
        case 't':
            value += '\t';
            break;
        case 'b':
            value += '\b';
            break;
        case 'f':
            value += '\f';
            break;
        case '\n':
            break;
        default:
            value += c;
            break;
        }
    }
    return value;
}

// The value of a word that is a number as RIB writes one; false for any
// other word, and for one too large for a double.
inline bool numbervalue(const std::string &word, double *value)
{
    if (!ribnumber(word.data(), word.size()))
        return false;
    const char *p = word[0] == '+' ? word.data() + 1 : word.data();
    auto [end, error] = std::from_chars(p, word.data() + word.size(), *value);
    return error == std::errc() && end == word.data() + word.size();
}

inline bool exactfloat(double value)
{
    return static_cast<double>(static_cast<float>(value)) == value;
}

// The narrowest encoding that holds the value exactly.
inline std::string number(double value)
{
    bool negativezero = value == 0 && std::signbit(value);
    if (!negativezero && value == std::trunc(value) && std::fabs(value) < 2147483648.0)
        return encode::integer(static_cast<std::int64_t>(value));
    double scaled = value * 256;
    if (!negativezero && scaled == std::trunc(scaled) && std::fabs(scaled) < 32768)
        return encode::fixed(static_cast<std::int64_t>(scaled), 1, 2);
    if (exactfloat(value))
        return encode::float32(static_cast<float>(value));
    return encode::float64(value);
}

// 0310 + l: the array's floats, counted in l + 1 bytes.
inline std::string floatarray(const std::vector<double> &values)
{
    int l = values.size() < 256 ? 1 : values.size() < 65536 ? 2 : 4;
    std::string bytes = encode::byte(0xC8 + l - 1) + encode::bigendian(values.size(), l);
    for (double value : values)
        bytes += encode::float32(static_cast<float>(value)).substr(1);
    return bytes;
}

// One token of the text as the reader hands it out.
struct readtoken {
    tokenkind kind;
    std::string bytes, text;
    bool cut, encoded;
    std::uint64_t offset;
};

// The text's tokens, each whole.
inline std::vector<readtoken> readtokens(const std::string &text)
{
    std::FILE *file = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), file);
    std::fflush(file);
    std::rewind(file);
    std::unique_ptr<ribinput> in(new ribinput);
    openinputfd(in.get(), fileno(file), "text");
    std::unique_ptr<char[]> room(new char[1 << 20]);
    std::unique_ptr<char[]> log(new char[128 << 10]);
    std::unique_ptr<std::uint64_t[]> slots(new std::uint64_t[8192]);
    std::unique_ptr<ribreader> r(new ribreader);
    startreader(r.get(), in.get(), {room.get(), 1 << 20, {log.get(), 128 << 10, slots.get(), 8192}}, "");
    std::vector<readtoken> tokens;
    for (;;) {
        ribtoken t{};
        nexttoken(r.get(), &t, false);
        std::string textof = t.text != nullptr ? std::string(t.text, t.textlength) : "";
        if (t.tail && !tokens.empty()) {
            tokens.back().bytes.append(t.bytes, t.length);
            tokens.back().text += textof;
            tokens.back().cut = t.cut;
        } else {
            tokens.push_back({t.kind, std::string(t.bytes, t.length), textof, t.cut, t.encoded, t.offset});
        }
        if (t.kind == endoftext || t.kind == fault)
            break;
    }
    std::fclose(file);
    // What cannot be read is copied as it is.
    if (tokens.back().kind == fault)
        tokens.back().bytes = text.substr(static_cast<std::size_t>(tokens.back().offset));
    return tokens;
}

struct encoder {
    std::map<std::string, unsigned> strings;
    std::map<std::string, int> codes;
    exported out;
    bool wordbefore = false; // the last byte written ends an ASCII word
    bool lineend = false;    // a comment was written: its line end comes next
};

inline void asciiword(encoder *e, const std::string &word)
{
    if (e->wordbefore)
        e->out.bytes += ' ';
    e->out.bytes += word;
    e->wordbefore = true;
}

inline void binary(encoder *e, const std::string &bytes)
{
    e->out.bytes += bytes;
    e->wordbefore = false;
}

// A string, defined at its first use.
inline void definedstring(encoder *e, const std::string &value)
{
    auto found = e->strings.find(value);
    unsigned id = found != e->strings.end() ? found->second : e->out.strings;
    if (found == e->strings.end() && id < 65536) {
        e->strings[value] = id;
        e->out.strings++;
        binary(e, encode::definestring(static_cast<int>(id), value));
    }
    binary(e, id < 65536 ? encode::stringref(static_cast<int>(id)) : encode::string(value));
}

inline void request(encoder *e, const std::string &name)
{
    if (asciinames().count(name) != 0 || (e->codes.count(name) == 0 && e->out.requests == 256)) {
        asciiword(e, name);
        return;
    }
    if (e->codes.count(name) == 0) {
        e->codes[name] = e->out.requests++;
        binary(e, encode::definerequest(e->codes[name], name));
    }
    binary(e, encode::request(e->codes[name]));
}

// A token outside an array, or one within an array that is not all
// numbers.
inline void token(encoder *e, const readtoken &t)
{
    double value;
    // A byte-order mark is the one plain token the reader hands out here.
    if ((t.encoded && t.kind != plain) || t.kind == definition || t.kind == fault)
        e->out.ascii = false;
    switch (t.kind) {
    case name:
        request(e, t.text);
        return;
    case word:
        if (numbervalue(t.text, &value))
            binary(e, number(value));
        else
            asciiword(e, t.text);
        return;
    case tokenkind::string:
        if (t.cut)
            binary(e, t.bytes);
        else
            definedstring(e, unescaped(t.text));
        return;
    case comment:
        binary(e, t.bytes);
        e->lineend = true;
        return;
    case space:
        // A comment's line end is its own; other white space goes.
        if (e->lineend) {
            std::size_t feed = t.bytes.find('\n');
            binary(e, t.bytes.substr(0, feed == std::string::npos ? t.bytes.size() : feed + 1));
            e->lineend = feed == std::string::npos;
        }
        return;
    default:
        // Brackets; and what the text holds that is not ASCII.
        binary(e, t.bytes);
        return;
    }
}

// An array: 0310 when it holds numbers alone, all of them 32-bit floats;
// else its tokens one by one between ASCII brackets.
inline void array(encoder *e, const std::vector<readtoken> &inside, bool closed)
{
    std::vector<double> values;
    bool numbers = closed;
    for (const readtoken &t : inside) {
        double value;
        if (t.kind == space)
            continue;
        if (t.kind != word || !numbervalue(t.text, &value) || !exactfloat(value)) {
            numbers = false;
            break;
        }
        values.push_back(value);
    }
    if (numbers) {
        binary(e, floatarray(values));
        return;
    }
    binary(e, "[");
    for (const readtoken &t : inside)
        token(e, t);
    if (closed)
        binary(e, "]");
}

inline exported asexporter(const std::string &text)
{
    encoder e;
    std::vector<readtoken> tokens = readtokens(text);
    for (std::size_t k = 0; k < tokens.size(); k++) {
        const readtoken &t = tokens[k];
        if (t.kind != arraystart) {
            token(&e, t);
            continue;
        }
        std::vector<readtoken> inside;
        while (k + 1 < tokens.size() && tokens[k + 1].kind != arrayend && tokens[k + 1].kind != endoftext &&
               tokens[k + 1].kind != fault)
            inside.push_back(tokens[++k]);
        bool closed = k + 1 < tokens.size() && tokens[k + 1].kind == arrayend;
        array(&e, inside, closed);
        if (closed)
            k++;
    }
    return e.out;
}

} // namespace exporter

#endif
