// SPDX-License-Identifier: MIT
// A small JSON reader for the tests, which read procbox-scene's report as
// JSON rather than as text to scrape: a value and what it holds, and the
// report's lines, one value each.
#ifndef PROCBOX_TESTS_JSONREAD_H
#define PROCBOX_TESTS_JSONREAD_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

enum class jsonkind { null, boolean, number, string, array, object };

struct jsonvalue {
    jsonkind kind = jsonkind::null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<jsonvalue> items;                           // an array's
    std::vector<std::pair<std::string, jsonvalue>> members; // an object's, in order
};

namespace jsonreading {

struct reader {
    const char *p;
    const char *e;
    bool failed = false;
};

inline void blanks(reader *r)
{
    while (r->p < r->e && (*r->p == ' ' || *r->p == '\t' || *r->p == '\n' || *r->p == '\r'))
        r->p++;
}

inline bool take(reader *r, char c)
{
    blanks(r);
    if (r->p < r->e && *r->p == c) {
        r->p++;
        return true;
    }
    return false;
}

// Appends the code point as UTF-8.
inline void utf8(std::string *out, unsigned long c)
{
    if (c < 0x80) {
        *out += static_cast<char>(c);
    } else if (c < 0x800) {
        *out += static_cast<char>(0xC0 | (c >> 6));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *out += static_cast<char>(0xE0 | (c >> 12));
        *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

inline std::string string(reader *r)
{
    std::string text;
    if (!take(r, '"')) {
        r->failed = true;
        return text;
    }
    while (r->p < r->e && *r->p != '"') {
        char c = *r->p++;
        if (c != '\\') {
            text += c;
            continue;
        }
        if (r->p == r->e)
            break;
        c = *r->p++;
        switch (c) {
        case 'b':
            text += '\b';
            break;
        case 'f':
            text += '\f';
            break;
        case 'n':
            text += '\n';
            break;
        case 'r':
            text += '\r';
            break;
        case 't':
            text += '\t';
            break;
        case 'u':
            if (r->e - r->p < 4) {
                r->failed = true;
                return text;
            }
            utf8(&text, std::strtoul(std::string(r->p, 4).c_str(), nullptr, 16));
            r->p += 4;
            break;
        default:
            text += c;
            break;
        }
    }
    if (!take(r, '"'))
        r->failed = true;
    return text;
}

inline jsonvalue value(reader *r)
{
    jsonvalue v;
    blanks(r);
    if (r->p == r->e) {
        r->failed = true;
        return v;
    }
    auto word = [&](const char *w) {
        std::string s(w);
        if (std::string(r->p, std::min<std::size_t>(s.size(), static_cast<std::size_t>(r->e - r->p))) != s)
            return false;
        r->p += s.size();
        return true;
    };
    if (*r->p == '"') {
        v.kind = jsonkind::string;
        v.text = string(r);
    } else if (take(r, '[')) {
        v.kind = jsonkind::array;
        if (!take(r, ']')) {
            do
                v.items.push_back(value(r));
            while (!r->failed && take(r, ','));
            r->failed = r->failed || !take(r, ']');
        }
    } else if (take(r, '{')) {
        v.kind = jsonkind::object;
        if (!take(r, '}')) {
            do {
                std::string key = string(r);
                r->failed = r->failed || !take(r, ':');
                v.members.emplace_back(key, value(r));
            } while (!r->failed && take(r, ','));
            r->failed = r->failed || !take(r, '}');
        }
    } else if (word("null")) {
        v.kind = jsonkind::null;
    } else if (word("true")) {
        v.kind = jsonkind::boolean;
        v.boolean = true;
    } else if (word("false")) {
        v.kind = jsonkind::boolean;
    } else {
        char *end = nullptr;
        std::string rest(r->p, r->e);
        v.kind = jsonkind::number;
        v.number = std::strtod(rest.c_str(), &end);
        if (end == rest.c_str())
            r->failed = true;
        r->p += end - rest.c_str();
    }
    return v;
}

} // namespace jsonreading

// Reads the whole text as one JSON value; false when it is not one.
inline bool readjson(const std::string &text, jsonvalue *out)
{
    jsonreading::reader r{text.data(), text.data() + text.size()};
    *out = jsonreading::value(&r);
    jsonreading::blanks(&r);
    return !r.failed && r.p == r.e;
}

// The member of an object of that name; null when there is none.
inline const jsonvalue &member(const jsonvalue &object, const std::string &name)
{
    static const jsonvalue none;
    for (const auto &m : object.members)
        if (m.first == name)
            return m.second;
    return none;
}

// A report's lines, each one JSON value: an empty list when one is not.
inline std::vector<jsonvalue> readreport(const std::string &text)
{
    std::vector<jsonvalue> lines;
    std::size_t start = 0;
    for (std::size_t feed; (feed = text.find('\n', start)) != std::string::npos; start = feed + 1) {
        jsonvalue line;
        if (!readjson(text.substr(start, feed - start), &line))
            return {};
        lines.push_back(line);
    }
    return lines;
}

// The numbers of an array, a null among them as not a number; {nan} for
// null itself, nothing for what is neither.
inline std::vector<double> numbersof(const jsonvalue &v)
{
    if (v.kind == jsonkind::null)
        return {NAN};
    std::vector<double> numbers;
    for (const jsonvalue &item : v.items)
        numbers.push_back(item.kind == jsonkind::number ? item.number : NAN);
    return numbers;
}

#endif
