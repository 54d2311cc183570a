// SPDX-License-Identifier: MIT
// The reader's own table: every first byte of binary RIB's code table,
// its operands drawn over their whole range, in every place a token can
// stand, read whole and with the buffer's end at every byte, each time
// handing every token out and passing over as the program does. Each
// token must come out whole, once, with its kind, offset and text, and
// every byte of the text in exactly one token, in order; passing over may
// take a token into a plain piece, but never part of an encoded one, and
// never one that must be seen.
#include "casename.h"
#include "requests.h"
#include "ribencoder.h"
#include "ribreader.h"
#include "scenestate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using encode::bigendian;
using encode::byte;

// A token as the text writes it, and what the reader must make of it.
struct want {
    std::string bytes;
    tokenkind kind;
    std::string text;
    bool encoded = false;
    std::uint64_t count = 0; // an array's floats
    std::string why = "";    // a fault's: the text is read no further
};

using tokens = std::vector<want>;

want ascii(tokenkind kind, const std::string &bytes)
{
    return {bytes, kind, bytes};
}

want quoted(const std::string &text)
{
    return {"\"" + text + "\"", string, text};
}

want blanks(const std::string &bytes = " ")
{
    return ascii(space, bytes);
}

want named(const std::string &request)
{
    return ascii(name, request);
}

want encoded(const std::string &bytes, tokenkind kind, const std::string &text, std::uint64_t count = 0)
{
    return {bytes, kind, text, true, count};
}

want faultat(const std::string &bytes, const std::string &why)
{
    return {bytes, fault, "", false, 0, why};
}

tokens operator+(tokens a, const tokens &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

tokens &operator+=(tokens &a, const tokens &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The text of an integer over 256 to the power d, exactly: a double holds
// every such value of 32 bits, and printf writes it exactly.
std::string fixedtext(std::int64_t raw, int d)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", 8 * d, static_cast<double>(raw) / std::ldexp(1.0, 8 * d));
    std::string s = text;
    if (s.find('.') != std::string::npos) {
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.')
            s.pop_back();
    }
    return s == "-0" ? "0" : s;
}

template <class number> std::string shortest(number value)
{
    char text[64];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// Operand bytes that a reader could take for something else: line feed,
// blank, quote, hash, brackets, a letter, and the high bytes that start
// tokens.
const unsigned char tricky[] = {0x00, 0x0A, 0x20, 0x22, 0x23, 0x41, 0x5B, 0x5D, 0x7F, 0x80, 0xA6, 0xCF, 0xFF};

// count bytes that cycle through the tricky ones from start on.
std::string trickybytes(std::size_t count, std::size_t start = 0)
{
    std::string bytes;
    for (std::size_t k = 0; k < count; k++)
        bytes += static_cast<char>(tricky[(start + k) % sizeof tricky]);
    return bytes;
}

std::uint64_t repeated(unsigned char b, int bytes)
{
    std::uint64_t value = 0;
    for (int k = 0; k < bytes; k++)
        value = value << 8 | b;
    return value;
}

// One token of the table, with the definitions it needs before it.
struct variant {
    std::string name;
    tokens before; // at the text's start
    tokens token;  // the token, or a definition's code and string
};

// 0200 to 0217: integers and fixed-point numbers of 1 to 4 bytes, each
// operand byte every tricky value, and the extremes.
std::vector<variant> numbers()
{
    std::vector<variant> rows;
    for (int code = 0x80; code <= 0x8F; code++) {
        int bytes = (code & 3) + 1;
        int d = (code >> 2) & 3;
        std::uint64_t sign = std::uint64_t{1} << (8 * bytes - 1);
        std::vector<std::uint64_t> operands = {0, 1, sign - 1, sign};
        for (unsigned char b : tricky)
            operands.push_back(repeated(b, bytes));
        for (std::uint64_t operand : operands) {
            auto raw = static_cast<std::int64_t>(operand ^ sign) - static_cast<std::int64_t>(sign);
            std::string b = byte(code) + bigendian(operand, bytes);
            rows.push_back({"number " + std::to_string(raw), {}, {encoded(b, word, fixedtext(raw, d))}});
        }
    }
    return rows;
}

// 0220 to 0237 of every length, and 0240 to 0243 with lengths whose bytes
// are 0x80 or more, of bytes that look like every other token.
std::vector<variant> strings()
{
    std::vector<variant> rows;
    for (int n = 0; n <= 15; n++)
        for (std::size_t start : {std::size_t{0}, std::size_t{5}}) {
            std::string text = trickybytes(static_cast<std::size_t>(n), start);
            rows.push_back(
                {"string of " + std::to_string(n), {}, {encoded(byte(0x90 + n) + text, tokenkind::string, text)}});
        }
    struct counted {
        int lengthbytes;
        std::size_t length;
    };
    for (counted c :
         {counted{1, 0}, counted{1, 0x22}, counted{1, 0x80}, counted{1, 0xFF}, counted{2, 0x5D}, counted{2, 0x0180},
          counted{2, 0x80FF}, counted{3, 0x000A0A}, counted{3, 0x008080}, counted{4, 0x23}, counted{4, 0x0000A0CF}}) {
        std::string text = trickybytes(c.length, c.length);
        std::string b = byte(0xA0 + c.lengthbytes - 1) + bigendian(c.length, c.lengthbytes) + text;
        rows.push_back({"string of " + std::to_string(c.length), {}, {encoded(b, tokenkind::string, text)}});
    }
    return rows;
}

std::vector<variant> floatnumbers()
{
    std::vector<variant> rows;
    for (std::uint32_t bits :
         {0x00000000U, 0x80000000U, 0x3F800000U, 0xBFC00000U, 0x00000001U, 0x7F7FFFFFU, 0x40428F5CU, 0x22235B5DU,
          0x0A0A0A0AU, 0x80808080U, 0xCFCFCFCFU, 0x7F800000U, 0xFF800000U}) {
        float value;
        std::memcpy(&value, &bits, sizeof value);
        rows.push_back(
            {"float " + shortest(value), {}, {encoded(byte(0xA4) + bigendian(bits, 4), word, shortest(value))}});
    }
    for (std::uint64_t bits :
         {std::uint64_t{0}, std::uint64_t{0x3FF0000000000000}, std::uint64_t{0x01A56E1FC2F8F359},
          std::uint64_t{0x22235B5D0A204180}, std::uint64_t{0xCFCFCFCFCFCFCFCF}, std::uint64_t{0xFFF0000000000000}}) {
        double value;
        std::memcpy(&value, &bits, sizeof value);
        rows.push_back(
            {"double " + shortest(value), {}, {encoded(byte(0xA5) + bigendian(bits, 8), word, shortest(value))}});
    }
    return rows;
}

// A request name for each code: the names that passing over stops at
// among them.
std::string requestname(unsigned code)
{
    const char *const names[] = {"Sphere",    "Procedural", "Procedural2", "WorldBegin",  "Polygon",
                                 "Attribute", "Option",     "ReadArchive", "AttributeEnd"};
    return names[code % (sizeof names / sizeof *names)];
}

// The two tokens of 0314: the code, then the name.
tokens definerequesttokens(unsigned code, const std::string &name, int form = 0)
{
    std::string head = byte(0xCC) + byte(static_cast<int>(code));
    if (form == 2)
        return {encoded(head, definition, head), {"\"" + name + "\"", definition, name}};
    std::string b = form == 1 ? encode::string(name, 1) : encode::string(name);
    return {encoded(head, definition, head), encoded(b, definition, name)};
}

std::vector<variant> requests()
{
    std::vector<variant> rows;
    for (unsigned code : {0U, 0x0AU, 0x20U, 0x22U, 0x23U, 0x41U, 0x5BU, 0x5DU, 0x80U, 0xA6U, 0xCFU, 0xFFU}) {
        rows.push_back({"request " + std::to_string(code),
                        definerequesttokens(code, requestname(code)),
                        {encoded(encode::request(static_cast<int>(code)), name, requestname(code))}});
    }
    rows.push_back(
        {"request never defined", {}, {faultat(encode::request(0x41), "request code 65 used but never defined")}});
    return rows;
}

std::vector<variant> reserved()
{
    std::vector<variant> rows;
    for (int code = 0xA7; code <= 0xFF; code++) {
        if (code == 0xC8)
            code = 0xD1;
        char why[32];
        std::snprintf(why, sizeof why, "reserved code 0x%02X", code);
        rows.push_back({why, {}, {faultat(byte(code) + "\x01\x02", why)}});
    }
    return rows;
}

// 0310 to 0313 with counts whose bytes are 0x80 or more, of floats whose
// bytes look like every other token.
std::vector<variant> floatarrays()
{
    struct counted {
        int countbytes;
        std::uint64_t count;
    };
    std::vector<variant> rows;
    for (counted c :
         {counted{1, 0}, counted{1, 1}, counted{1, 6}, counted{1, 0x22}, counted{1, 0x85}, counted{2, 6},
          counted{2, 0x0100}, counted{2, 0x0180}, counted{3, 0x000085}, counted{4, 6}, counted{4, 0x00000185}}) {
        std::string floats = trickybytes(4 * c.count, c.count);
        std::string b = byte(0xC8 + c.countbytes - 1) + bigendian(c.count, c.countbytes) + floats;
        rows.push_back({"array of " + std::to_string(c.count), {}, {encoded(b, tokenkind::floats, floats, c.count)}});
    }
    return rows;
}

std::vector<variant> requestdefinitions()
{
    std::vector<variant> rows;
    for (unsigned code : {0U, 0x22U, 0x41U, 0x5DU, 0x80U, 0xFFU})
        for (int form = 0; form < 3; form++)
            rows.push_back({"define request " + std::to_string(code) + " form " + std::to_string(form),
                            {},
                            definerequesttokens(code, requestname(code), form)});
    return rows;
}

// A string for each id, its bytes made of the id's own.
std::string idstring(unsigned id)
{
    return "s" + bigendian(id, 2) + trickybytes(id % 5, id);
}

// The two tokens of 0315 or 0316: the id, then the string; wide asks for
// two id bytes for an id below 256.
tokens definestringtokens(unsigned id, const std::string &text, bool wide = false, int form = 0)
{
    std::string head = id < 256 && !wide ? byte(0xCD) + byte(static_cast<int>(id)) : byte(0xCE) + bigendian(id, 2);
    if (form == 2)
        return {encoded(head, definition, head), {"\"" + text + "\"", definition, text}};
    std::string b = form == 1 ? encode::string(text, 2) : encode::string(text);
    return {encoded(head, definition, head), encoded(b, definition, text)};
}

want referencetoken(unsigned id, const std::string &text, bool wide = false)
{
    std::string b = id < 256 && !wide ? byte(0xCF) + byte(static_cast<int>(id)) : byte(0xD0) + bigendian(id, 2);
    return encoded(b, tokenkind::string, text);
}

const unsigned shortids[] = {0, 0x0A, 0x20, 0x22, 0x23, 0x41, 0x5B, 0x5D, 0x7F, 0x80, 0xA6, 0xCF, 0xFF};
const unsigned longids[] = {0, 0x0022, 0x00FF, 0x0100, 0x0A0A, 0x2222, 0x5B5D, 0x8080, 0xCFCF, 0xFFFF};

std::vector<variant> stringdefinitions()
{
    std::vector<variant> rows;
    for (unsigned id : shortids)
        for (int form = 0; form < 3; form++)
            rows.push_back(
                {"define string " + std::to_string(id) + " form " + std::to_string(form),
                 {},
                 definestringtokens(id, form == 2 ? "ascii" + std::to_string(id) : idstring(id), false, form)});
    for (unsigned id : longids)
        rows.push_back(
            {"define string " + std::to_string(id) + " wide", {}, definestringtokens(id, idstring(id), true)});
    // A string too long to be kept whole: its definition reads whole all
    // the same.
    rows.push_back({"define a long string", {}, definestringtokens(0x22, trickybytes(5000), false, 1)});
    return rows;
}

std::vector<variant> references()
{
    std::vector<variant> rows;
    for (unsigned id : shortids)
        rows.push_back({"refer to string " + std::to_string(id),
                        definestringtokens(id, idstring(id)),
                        {referencetoken(id, idstring(id))}});
    for (unsigned id : longids)
        rows.push_back({"refer to string " + std::to_string(id) + " wide",
                        definestringtokens(id, idstring(id), true),
                        {referencetoken(id, idstring(id), true)}});
    rows.push_back({"refer to a string never defined",
                    definestringtokens(0x22, "x"),
                    {faultat(byte(0xCF) + byte(0x23), "string 35 used but never defined")}});
    rows.push_back({"refer to a wide string never defined",
                    definestringtokens(0x22, "x"),
                    {faultat(byte(0xD0) + bigendian(0x8022, 2), "string 32802 used but never defined")}});
    return rows;
}

// Where a token stands, around it.
struct place {
    const char *name;
    std::function<tokens(const tokens &)> around;
};

const std::string unitbound = encode::floats({0, 1, 0, 1, 0, 1});

const place places[] = {
    {"between requests",
     [](const tokens &t) {
         return tokens{named("WorldBegin"), blanks("\n")} + t + tokens{blanks("\n"), named("WorldEnd"), blanks("\n")};
     }},
    {"between requests, without blanks",
     [](const tokens &t) { return tokens{named("FrameBegin")} + t + tokens{named("Format")}; }},
    {"between numbers, without blanks",
     [](const tokens &t) {
         return tokens{named("Clipping"), blanks(), ascii(word, "1")} + t + tokens{ascii(word, "2"), blanks("\n")};
     }},
    {"in a parameter list",
     [](const tokens &t) {
         return tokens{named("Option"),    blanks(), quoted("user"),        blanks(),
                       quoted("string a"), blanks(), ascii(arraystart, "[")} +
                t + tokens{ascii(arrayend, "]"), blanks("\n"), named("Sides"), blanks(), ascii(word, "2")};
     }},
    {"a parameter, without blanks",
     [](const tokens &t) {
         return tokens{named("Attribute"), quoted("user"), quoted("int a")} + t + tokens{named("PixelVariance")};
     }},
    {"in a Procedural's arguments",
     [](const tokens &t) {
         return tokens{named("Procedural"), blanks(), quoted("DelayedReadArchive"), blanks(), ascii(arraystart, "[")} +
                t +
                tokens{ascii(arrayend, "]"), blanks(), encoded(unitbound, tokenkind::floats, unitbound.substr(2), 6),
                       blanks("\n"), named("WorldEnd")};
     }},
    {"in a Procedural2's parameters",
     [](const tokens &t) {
         return tokens{named("Procedural2"), quoted("DelayedReadArchive2"), quoted("SimpleBound"), blanks(),
                       quoted("string filename")} +
                t +
                tokens{quoted("float[6] bound"),
                       encoded(unitbound, tokenkind::floats, unitbound.substr(2), 6),
                       named("Procedural"),
                       blanks(),
                       quoted("a"),
                       blanks(),
                       ascii(arraystart, "["),
                       ascii(arrayend, "]"),
                       ascii(arraystart, "["),
                       ascii(word, "0"),
                       blanks(),
                       ascii(word, "1"),
                       ascii(arrayend, "]")};
     }},
    {"in geometry passed over",
     [](const tokens &t) {
         return tokens{named("Polygon"), blanks(), quoted("P"),      blanks(), ascii(arraystart, "["),
                       ascii(word, "0"), blanks(), ascii(word, "0"), blanks()} +
                t + tokens{blanks(), ascii(word, "1"), ascii(arrayend, "]"), blanks("\n"), named("Sphere")};
     }},
    {"after geometry's arrays",
     [](const tokens &t) {
         return tokens{named("PointsPolygons"),
                       ascii(arraystart, "["),
                       ascii(word, "3"),
                       ascii(arrayend, "]"),
                       quoted("P"),
                       encoded(unitbound, tokenkind::floats, unitbound.substr(2), 6)} +
                t + tokens{quoted("Cs"), named("Translate")};
     }},
    {"after a comment",
     [](const tokens &t) {
         return tokens{ascii(comment, "# a comment \x80\xCF\r"), blanks("\n")} + t + tokens{ascii(comment, "#")};
     }},
    {"at the end of the text",
     [](const tokens &t) {
         return tokens{named("WorldBegin"), blanks()} + t;
     }},
};

// A name, and a word that begins with a letter, is a word inside an
// array; the reader knows no more of arrays than their brackets.
tokens inarrays(tokens t)
{
    bool inarray = false;
    for (want &w : t) {
        if (w.kind == arraystart)
            inarray = true;
        else if (w.kind == arrayend)
            inarray = false;
        else if (inarray && w.kind == name)
            w.kind = word;
    }
    return t;
}

// How the text is read: the reader's buffer, and the most bytes one read
// hands it.
struct reading {
    std::size_t room;
    std::size_t most;
};

// The program's buffer is far larger than any token here; with one byte
// a read, its end falls at every byte of every token; a small buffer cuts
// long tokens into pieces.
const reading readings[] = {{1 << 16, SIZE_MAX}, {1 << 16, 1}, {24, 7}};

// Who decides when to pass over: no one, every call, or the assembler as
// procbox-scene runs it, boxing alone, following the scene's state, or
// measuring an archive, where words within an array come in runs.
enum passing { never, always, boxing, following, measuring };

const char *const passingnames[] = {"never passing over", "always passing over", "passing over as boxing does",
                                    "passing over as following does", "passing over as measuring does"};

const char *initialsfor(passing way)
{
    return way == following ? followedinitials() : way == measuring ? measuredinitials() : "P";
}

// A token as read, its pieces joined.
struct got {
    tokenkind kind;
    std::uint64_t offset;
    std::string bytes, text;
    bool encoded, textcut;
    std::uint64_t count, line;
    std::string why;
    bool run;
};

std::string shown(const std::string &bytes)
{
    std::string out;
    for (char byte : bytes) {
        auto c = static_cast<unsigned char>(byte);
        char hex[8];
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += byte;
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out.size() > 120 ? out.substr(0, 120) + "..." : out;
}

const char *const kindnames[] = {"endoftext", "plain", "space", "comment", "string",     "arraystart",
                                 "arrayend",  "name",  "word",  "floats",  "definition", "fault"};

std::string shown(const got &g)
{
    return std::string(kindnames[g.kind]) + " at " + std::to_string(g.offset) + " \"" + shown(g.bytes) + "\" text \"" +
           shown(g.text) + "\"" + (g.why.empty() ? "" : " why " + g.why);
}

// Every buffer of a reading, allocated once.
struct readerbuffers {
    char text[1 << 16];
    char log[128 << 10];
    std::uint64_t slots[8192];
    ribreader reader;
    assembler requests;
};

readerbuffers *buffers()
{
    static std::unique_ptr<readerbuffers> b(new readerbuffers);
    return b.get();
}

// Reads the whole text as the way says; the tokens, their pieces joined,
// and in *pieces what is wrong with how pieces followed each other.
std::vector<got> readtext(std::FILE *file, passing way, reading how, std::string *pieces)
{
    std::rewind(file);
    std::unique_ptr<ribinput> in(new ribinput);
    openinputfd(in.get(), fileno(file), "text");
    in->most = how.most;
    readerbuffers *b = buffers();
    ribreader *r = &b->reader;
    startreader(r, in.get(), {b->text, how.room, {b->log, sizeof b->log, b->slots, 8192}}, initialsfor(way));
    r->countlines = true;
    r->runs = way == measuring;
    startassembler(&b->requests, way == following ? followednames : way == measuring ? measurednames() : nullptr);
    if (way == boxing || way == following)
        firstlinecrlf(r);
    std::vector<got> out;
    out.reserve(1024);
    bool more = false;
    for (;;) {
        ribtoken t{};
        bool passover = way == always || (way != never && !inrequest(b->requests));
        nexttoken(r, &t, passover);
        // A comment that the buffer's end cuts goes on in the next piece,
        // unless the text ends there, which the next call finds.
        bool commentend = more && out.back().kind == comment && t.kind == endoftext;
        if (t.tail != more && t.kind != space && !commentend)
            *pieces += "a piece at " + std::to_string(t.offset) +
                       (t.tail ? " goes on from none\n" : " is not the last one's tail\n");
        more = t.more;
        std::string text = t.text != nullptr ? std::string(t.text, t.textlength) : "";
        // White space comes in as many tokens as the buffer cuts it into.
        bool spaces = t.kind == space && !out.empty() && out.back().kind == space;
        if ((t.tail || spaces) && !out.empty() && out.back().kind == t.kind) {
            got &last = out.back();
            last.bytes.append(t.bytes, t.length);
            last.text += text;
            last.count += t.count;
            last.textcut = last.textcut && t.textcut;
        } else {
            out.push_back({t.kind, t.offset, std::string(t.bytes, t.length), text, t.encoded, t.textcut, t.count,
                           t.line, t.kind == fault ? r->why : "", t.run});
        }
        if (t.kind == endoftext || t.kind == fault)
            break;
        requeststep step{};
        assemble(&b->requests, t, &step);
    }
    return out;
}

// A file that holds the text, for as long as it is read.
struct textfile {
    std::FILE *file;
    explicit textfile(const std::string &text) : file(std::tmpfile())
    {
        std::fwrite(text.data(), 1, text.size(), file);
        std::fflush(file);
    }
    ~textfile()
    {
        std::fclose(file);
    }
    textfile(const textfile &) = delete;
    textfile &operator=(const textfile &) = delete;
};

// Blanks that follow each other are one token, as the reader hands them.
tokens joinspaces(const tokens &list)
{
    tokens joined;
    for (const want &t : list) {
        if (!joined.empty() && joined.back().kind == space && t.kind == space) {
            joined.back().bytes += t.bytes;
            joined.back().text += t.text;
        } else {
            joined.push_back(t);
        }
    }
    return joined;
}

// The wanted tokens with their offsets, up to and with a fault.
struct placed {
    want w;
    std::uint64_t offset;
};

std::vector<placed> placedtokens(const tokens &list)
{
    std::vector<placed> out;
    std::uint64_t at = 0;
    for (const want &w : joinspaces(inarrays(list))) {
        out.push_back({w, at});
        if (w.kind == fault)
            return out;
        at += w.bytes.size();
    }
    out.push_back({want{"", endoftext, ""}, at});
    return out;
}

bool same(const got &g, const placed &p)
{
    std::uint64_t length = p.w.kind == fault ? 0 : p.w.bytes.size();
    return g.kind == p.w.kind && g.offset == p.offset && g.bytes.size() == length &&
           (p.w.kind == fault || g.bytes == p.w.bytes) && g.text == p.w.text && g.encoded == p.w.encoded &&
           g.count == p.w.count && g.why == p.w.why;
}

// Whether passing over may take a token into a plain piece: never a
// definition, a request's code, a fault, or a name that may be looked for.
bool passable(const placed &p, const char *initials)
{
    const want &w = p.w;
    if (w.kind == definition || w.kind == fault || (w.encoded && w.bytes[0] == '\xA6'))
        return false;
    return !(w.kind == name && !w.encoded && std::strchr(initials, w.bytes[0]) != nullptr);
}

// Checks what reading the text gave against the tokens wanted.
void checkread(const std::string &input, const std::vector<placed> &wanted, passing way, const std::vector<got> &joined)
{
    // Every byte in exactly one token, in order, up to the end or the fault.
    std::string covered;
    for (const got &g : joined) {
        ASSERT_EQ(g.offset, covered.size()) << shown(g);
        covered += g.bytes;
    }
    ASSERT_EQ(covered, input.substr(0, wanted.back().offset));
    ASSERT_EQ(joined.back().kind, wanted.back().w.kind) << shown(joined.back());
    // A name's line: 1 + the line feeds before it.
    for (const got &g : joined)
        if (g.kind == name) {
            auto feeds = std::count(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(g.offset), '\n');
            EXPECT_EQ(g.line, static_cast<std::uint64_t>(feeds) + 1) << shown(g);
        }
    if (way == never) {
        std::size_t k = 0;
        for (; k < joined.size() && k < wanted.size(); k++)
            ASSERT_TRUE(same(joined[k], wanted[k]))
                << "token " << k << ": " << shown(joined[k]) << "\nwanted " << kindnames[wanted[k].w.kind] << " at "
                << wanted[k].offset << " \"" << shown(wanted[k].w.bytes) << "\" text \"" << shown(wanted[k].w.text)
                << "\" " << wanted[k].w.why;
        ASSERT_EQ(joined.size(), wanted.size());
        return;
    }
    const char *initials = initialsfor(way);
    std::size_t w = 0; // the first wanted token not wholly before the token read
    for (const got &g : joined) {
        while (w + 1 < wanted.size() && wanted[w + 1].offset <= g.offset && wanted[w].w.kind != fault)
            w++;
        // A run of words and blanks within an array stands for them all.
        if (g.run) {
            for (std::size_t k = w; k < wanted.size() && wanted[k].offset < g.offset + g.bytes.size(); k++) {
                const placed &p = wanted[k];
                bool inside = p.offset >= g.offset && p.offset + p.w.bytes.size() <= g.offset + g.bytes.size();
                ASSERT_TRUE(inside && !p.w.encoded && (p.w.kind == word || p.w.kind == space))
                    << "a run at " << g.offset << " \"" << shown(g.bytes) << "\" takes in " << kindnames[p.w.kind]
                    << " at " << p.offset << " \"" << shown(p.w.bytes) << "\"";
            }
            continue;
        }
        if (g.kind != plain) {
            ASSERT_TRUE(same(g, wanted[w])) << shown(g) << "\nwanted " << kindnames[wanted[w].w.kind] << " at "
                                            << wanted[w].offset << " \"" << shown(wanted[w].w.bytes) << "\"";
            continue;
        }
        std::uint64_t end = g.offset + g.bytes.size();
        for (std::size_t k = w; k < wanted.size() && wanted[k].offset < end; k++) {
            const placed &p = wanted[k];
            ASSERT_TRUE(passable(p, initials) || way == always)
                << "passed over: " << kindnames[p.w.kind] << " at " << p.offset << " \"" << shown(p.w.bytes) << "\"";
            // A plain piece ends between tokens, or within an ASCII one.
            bool cut = p.offset < g.offset || p.offset + p.w.bytes.size() > end;
            ASSERT_FALSE(cut && p.w.encoded) << "a plain piece at " << g.offset << " to " << end
                                             << " cuts the token at " << p.offset << " \"" << shown(p.w.bytes) << "\"";
        }
    }
    // Every token that must be seen is seen, whoever passes over.
    if (way == always)
        return;
    std::size_t g = 0;
    for (const placed &p : wanted) {
        while (g < joined.size() && joined[g].offset < p.offset)
            g++;
        bool seen = g < joined.size() && joined[g].offset == p.offset && joined[g].kind == p.w.kind;
        ASSERT_TRUE(seen || passable(p, initials))
            << "not seen: " << kindnames[p.w.kind] << " at " << p.offset << " \"" << shown(p.w.bytes) << "\"";
    }
}

std::string bytesof(const tokens &list)
{
    std::string bytes;
    for (const want &w : list)
        bytes += w.bytes;
    return bytes;
}

// Reads the text every way, and checks each.
void checkeveryway(const tokens &list, const std::vector<reading> &ways = {std::begin(readings), std::end(readings)})
{
    std::string input = bytesof(list);
    textfile file(input);
    std::vector<placed> wanted = placedtokens(list);
    for (const reading &how : ways)
        for (passing way : {never, always, boxing, following, measuring}) {
            SCOPED_TRACE(std::string(passingnames[way]) + ", a buffer of " + std::to_string(how.room) +
                         ", reads of at most " + (how.most == SIZE_MAX ? "any" : std::to_string(how.most)));
            std::string pieces;
            std::vector<got> read = readtext(file.file, way, how, &pieces);
            EXPECT_EQ(pieces, "");
            checkread(input, wanted, way, read);
            if (testing::Test::HasFatalFailure())
                return;
        }
}

// The text cut inside an encoded token at the end: a fault at its first
// byte, or, after a definition's code, where its string would be; the
// tokens before it whole.
void checkcuts(const tokens &before, const tokens &token)
{
    tokens head = before + tokens{named("WorldBegin"), blanks()};
    std::string text = bytesof(head + token);
    std::size_t from = bytesof(head).size();
    std::size_t start = from;
    for (const want &w : token) {
        if (!w.encoded || w.kind == fault) {
            start += w.bytes.size();
            continue;
        }
        // The first bytes, the middle and the last: a long string is not
        // read again for each of its bytes.
        std::size_t size = w.bytes.size();
        for (std::size_t k = &w == &token[0] ? 1 : 0; k < size; k = k < 16 || k + 4 >= size ? k + 1
                                                                    : k < size / 2          ? size / 2
                                                                                            : size - 4) {
            std::string input = text.substr(0, start + k);
            textfile file(input);
            SCOPED_TRACE("cut after " + std::to_string(start + k - from) + " bytes");
            for (passing way : {never, always}) {
                std::string pieces;
                std::vector<got> read = readtext(file.file, way, {1 << 16, k % 2 == 0 ? SIZE_MAX : 1}, &pieces);
                const got &last = read.back();
                ASSERT_EQ(last.kind, fault) << shown(last);
                EXPECT_EQ(last.offset, start) << last.why;
                EXPECT_TRUE(last.why.find("end of the input") != std::string::npos) << last.why;
                std::string covered;
                for (const got &g : read)
                    covered += g.bytes;
                EXPECT_EQ(covered, input.substr(0, start));
            }
        }
        start += w.bytes.size();
    }
}

struct tablerow {
    const char *name;
    std::vector<variant> (*variants)();
};

const tablerow table[] = {
    {"numbers", numbers},
    {"strings", strings},
    {"floats", floatnumbers},
    {"request codes", requests},
    {"reserved codes", reserved},
    {"float arrays", floatarrays},
    {"request names", requestdefinitions},
    {"string ids", stringdefinitions},
    {"string references", references},
};

class ribreader : public testing::TestWithParam<tablerow> {};

TEST_P(ribreader, readsWhole)
{
    for (const variant &v : GetParam().variants()) {
        for (const place &p : places) {
            SCOPED_TRACE(v.name + " " + p.name);
            checkeveryway(v.before + p.around(v.token));
            if (HasFatalFailure())
                return;
        }
        SCOPED_TRACE(v.name);
        checkcuts(v.before, v.token);
        if (HasFatalFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(codes, ribreader, testing::ValuesIn(table), casename());

// Every byte from 0x80 up starts a row of the table.
TEST(ribreader, coversEveryFirstByte)
{
    bool seen[256] = {};
    for (const tablerow &row : table)
        for (const variant &v : row.variants())
            for (const want &w : v.token)
                if (!w.bytes.empty())
                    seen[static_cast<unsigned char>(w.bytes[0])] = true;
    for (int b = 0x80; b <= 0xFF; b++)
        EXPECT_TRUE(seen[b]) << "no row starts with 0x" << std::hex << b;
}

// Every string id, 0 to 65,535, defined and referred to, and every
// request code, 0 to 255, in a few places; read whole and cut.
tokens everyid(bool wide)
{
    tokens list;
    for (unsigned id = 0; id < (wide ? 65536U : 256U); id++)
        list += definestringtokens(id, idstring(id), wide) + tokens{referencetoken(id, idstring(id), wide)};
    return list;
}

tokens everycode()
{
    tokens list;
    for (unsigned code = 0; code < 256; code++)
        list += definerequesttokens(code, requestname(code)) +
                tokens{encoded(encode::request(static_cast<int>(code)), name, requestname(code))};
    return list;
}

struct sweeprow {
    const char *name;
    tokens (*make)();
};

const sweeprow sweeps[] = {
    {"one-byte ids", [] { return everyid(false); }},
    {"two-byte ids", [] { return everyid(true); }},
    {"request codes", everycode},
};

class ribreadersweep : public testing::TestWithParam<sweeprow> {};

TEST_P(ribreadersweep, readsEvery)
{
    tokens all = GetParam().make();
    // Reads that end every 1021 bytes cut the tokens at every place in
    // turn, as the table's reads of one byte do.
    for (int k : {1, 5, 7}) {
        const place &p = places[k];
        SCOPED_TRACE(p.name);
        checkeveryway(p.around(all), {{1 << 16, 1021}});
        if (HasFatalFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(operands, ribreadersweep, testing::ValuesIn(sweeps), casename());

} // namespace
