// SPDX-License-Identifier: MIT
#include "variables.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include "sysfile.h"
#endif

namespace {

// --define's values, set once at start-up.
variables defines;

// Whether c may stand in a name: a letter or _ anywhere, a digit only after the first byte. The
// cast to unsigned char keeps bytes of 0x80 and above from reaching the ctype functions as
// negative values.
bool namebyte(char c, bool first)
{
    auto u = static_cast<unsigned char>(c);
    return std::isalpha(u) != 0 || c == '_' || (!first && std::isdigit(u) != 0);
}

// The length of the name run at p, stopping at e; 0 when the first byte is a digit or not a name
// byte.
std::size_t identifier(const char *p, const char *e)
{
    std::size_t n = 0;
    while (p + n < e && namebyte(p[n], n == 0))
        n++;
    return n;
}

// The last value set of name, or -1.
int findvariable(const variables &v, const char *name, std::size_t length)
{
    // Searched from the end, so the latest setting of a name shadows earlier ones still in the
    // table.
    for (int k = v.count - 1; k >= 0; k--) {
        const variable &item = v.items[k];
        if (item.namelength == length && std::memcmp(v.text + item.at, name, length) == 0)
            return k;
    }
    return -1;
}

void removevariable(variables *v, int k)
{
    const variable gone = v->items[k];
    std::size_t size = gone.namelength + gone.valuelength;
    // Closes the gap by sliding the later text down by size. Items' at rise with their index
    // because setvariable only appends, so only the items after k move: with items at 0 (size 5)
    // and 5 (size 7), removing the first leaves the second at 0.
    std::memmove(v->text + gone.at, v->text + gone.at + size, v->used - gone.at - size);
    v->used -= size;
    for (int j = k + 1; j < v->count; j++) {
        v->items[j - 1] = v->items[j];
        v->items[j - 1].at -= static_cast<std::uint32_t>(size);
    }
    v->count--;
}

// The environment's value of name.
const char *environment(const char *name, std::size_t length, std::size_t *valuelength)
{
    char wanted[256];
    // Names of 256 bytes or more get no value; the rest are copied so that they end with a zero
    // byte, as the environment calls need.
    if (length >= sizeof wanted)
        return nullptr;
    std::memcpy(wanted, name, length);
    wanted[length] = '\0';
#ifdef _WIN32
    // The environment in UTF-8, as every other text here.
    static std::string value;
    const wchar_t *wide = _wgetenv(widened(wanted).c_str());
    if (wide == nullptr)
        return nullptr;
    value = narrowed(wide);
    *valuelength = value.size();
    return value.c_str();
#else
    const char *value = std::getenv(wanted);
    if (value != nullptr)
        *valuelength = std::strlen(value);
    return value;
#endif
}

} // namespace

bool setvariable(variables *v, const char *name, std::size_t namelength, const char *value, std::size_t valuelength,
                 int scope)
{
    int k = findvariable(*v, name, namelength);
    // k is -1 when the name is unset, so nothing is removed then. A match before scope stays in
    // the table, and the value appended below hides it.
    if (k >= scope)
        removevariable(v, k);
    // The room is checked after any removal, so a replacement can reuse the bytes it frees.
    if (v->count == variableroom || v->used + namelength + valuelength > variabletextroom)
        return false;
    variable &item = v->items[v->count++];
    item = {static_cast<std::uint32_t>(v->used), static_cast<std::uint32_t>(namelength),
            static_cast<std::uint32_t>(valuelength)};
    std::memcpy(v->text + v->used, name, namelength);
    std::memcpy(v->text + v->used + namelength, value, valuelength);
    v->used += namelength + valuelength;
    return true;
}

bool definevariable(const char *assignment, std::string *why)
{
    const char *equals = std::strchr(assignment, '=');
    std::size_t length = equals == nullptr ? 0 : static_cast<std::size_t>(equals - assignment);
    // Length 0 covers both no '=' and '=' first. The whole name must be one identifier: "A-B=1"
    // gives an identifier of 1 against a length of 3, and is refused.
    if (length == 0 || identifier(assignment, equals) != length) {
        *why = std::string("--define takes NAME=VALUE, NAME a letter or _ then letters, digits and _, not \"") +
               assignment + "\"";
        return false;
    }
    // Scope 0 makes a later --define of the same name replace the earlier one. An empty value, as
    // in "X=", is kept.
    if (!setvariable(&defines, assignment, length, equals + 1, std::strlen(equals + 1), 0)) {
        *why = "--define: more values than the 128 or 16 KiB kept";
        return false;
    }
    return true;
}

std::size_t variablename(const char *p, const char *e)
{
    std::size_t n = identifier(p, e);
    // p + 5 < e asks for a byte after the colon, so "user:path" gives 9. "user:" followed by a
    // digit gives only the 4 of "user".
    if (n == 4 && std::memcmp(p, "user", 4) == 0 && p + 5 < e && p[4] == ':') {
        std::size_t more = identifier(p + 5, e);
        if (more > 0)
            return 5 + more;
    }
    return n;
}

const char *variablereference(const char *p, const char *e, const char **name, std::size_t *length)
{
    if (p < e && *p == '{') {
        const char *close = static_cast<const char *>(std::memchr(p, '}', static_cast<std::size_t>(e - p)));
        // Between braces any bytes are the name, unchecked. "{}" or a missing '}' begins no
        // reference.
        if (close == nullptr || close == p + 1)
            return p;
        *name = p + 1;
        *length = static_cast<std::size_t>(close - p - 1);
        return close + 1;
    }
    *name = p;
    *length = variablename(p, e);
    return p + *length;
}

namespace {
long lookedoutside = 0;
} // namespace

long outsidelookups()
{
    return lookedoutside;
}

const char *variablevalue(const variables &user, const char *name, std::size_t length, std::size_t *valuelength)
{
    // --define is asked first, whatever the name: its answer, or its
    // silence, is the run's.
    lookedoutside++;
    // "user:" alone is 5 bytes and is not taken as the prefix. With the prefix, the tables are
    // searched for the rest, and the environment is never asked.
    bool useronly = length > 5 && std::memcmp(name, "user:", 5) == 0;
    const char *own = useronly ? name + 5 : name;
    std::size_t ownlength = useronly ? length - 5 : length;
    const variables *tables[] = {&defines, &user};
    for (const variables *table : tables) {
        int k = findvariable(*table, own, ownlength);
        if (k >= 0) {
            const variable &item = table->items[k];
            *valuelength = item.valuelength;
            // Points into the table's text, with no zero byte after it: only *valuelength bounds
            // it.
            return table->text + item.at + item.namelength;
        }
    }
    return useronly ? nullptr : environment(name, length, valuelength);
}

substitution substitute(const variables &user, char marker, const char *text, std::size_t length, char *out,
                        std::size_t room)
{
    substitution said{0, true, nullptr, 0};
    std::size_t used = 0;
    auto put = [&](const char *bytes, std::size_t n) {
        // One byte is always held back for the ending zero. With room 8, used 5 and n 4, only 2
        // bytes are copied, used becomes 7, and out[7] is set to zero.
        if (used + n >= room) {
            said.whole = false;
            n = used < room ? room - 1 - used : 0;
        }
        std::memcpy(out + used, bytes, n);
        used += n;
    };
    const char *e = text + length;
    for (const char *p = text; p < e;) {
        // A marker of '\0' finds none, so the whole text is copied as it is.
        const char *dollar = marker == '\0'
                                 ? nullptr
                                 : static_cast<const char *>(std::memchr(p, marker, static_cast<std::size_t>(e - p)));
        if (dollar == nullptr) {
            put(p, static_cast<std::size_t>(e - p));
            break;
        }
        put(p, static_cast<std::size_t>(dollar - p));
        const char *name = nullptr;
        std::size_t namelength = 0;
        const char *after = variablereference(dollar + 1, e, &name, &namelength);
        // A marker that begins no name stands for itself.
        if (after == dollar + 1) {
            put(dollar, 1);
            p = after;
            continue;
        }
        std::size_t valuelength = 0;
        const char *value = variablevalue(user, name, namelength, &valuelength);
        if (value == nullptr && said.unset == nullptr) {
            said.unset = name;
            said.unsetlength = namelength;
        }
        if (value != nullptr)
            put(value, valuelength);
        else
            put(dollar, static_cast<std::size_t>(after - dollar));
        p = after;
    }
    // With room 0, nothing is written, not even the zero byte.
    if (room > 0)
        out[used] = '\0';
    said.length = used;
    return said;
}
