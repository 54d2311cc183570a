// SPDX-License-Identifier: MIT
// Text put together in a fixed room, for the cache's entries and the
// measures they hold: bytes one after another, over once they do not fit.
#ifndef PROCBOX_SCENE_TEXTROOM_H
#define PROCBOX_SCENE_TEXTROOM_H

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

// Bytes put one after another into a fixed room; over once they do not fit.
struct textroom {
    char *text;
    std::size_t room;
    std::size_t used = 0;
    bool over = false;
};

inline void put(textroom *t, const char *bytes, std::size_t count)
{
    if (t->over || count > t->room - t->used) {
        t->over = true;
        return;
    }
    std::memcpy(t->text + t->used, bytes, count);
    t->used += count;
}

inline void put(textroom *t, const char *text)
{
    put(t, text, std::strlen(text));
}

template <class number> void putnumber(textroom *t, number n)
{
    char digits[32];
    put(t, digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, n).ptr - digits));
}

inline void puthex8(textroom *t, std::uint32_t n)
{
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(n));
    put(t, digits, 8);
}

// "word LENGTH BYTES\n": any bytes, a line feed among them, read back whole.
inline void putcounted(textroom *t, const char *word, const char *bytes, std::size_t count)
{
    put(t, word);
    put(t, " ");
    putnumber(t, count);
    put(t, " ");
    put(t, bytes, count);
    put(t, "\n");
}

#endif
