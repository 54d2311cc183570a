// SPDX-License-Identifier: MIT
#include "arguments.h"

#include "ribencoding.h"
#include "ribnumber.h"

#include <algorithm>
#include <cstring>

namespace {

// Claims the next of the argroom items, zeroed and of the given kind. Once all are taken it marks
// overflow and returns nullptr, so every caller must check before writing to the item.
argitem *additem(requestargs *a, argkind kind)
{
    if (a->count == argroom) {
        a->overflow = true;
        return nullptr;
    }
    argitem *item = &a->items[a->count++];
    *item = argitem{kind, false, 0, 0, 0};
    return item;
}

// Appends text to the texts, escapes undone when it is written in ASCII.
void addtext(requestargs *a, argitem *item, const char *text, std::size_t length, bool escaped)
{
    // Without an escape the text goes in one copy, as far as it fits.
    if (!escaped || std::memchr(text, '\\', length) == nullptr) {
        // Copies only what argtextroom has left. A shortfall marks the item cut, and its length
        // counts just the bytes kept.
        std::size_t n = std::min(length, argtextroom - a->used);
        std::memcpy(a->texts + a->used, text, n);
        a->used += n;
        item->length += static_cast<std::uint32_t>(n);
        item->cut = item->cut || n < length;
        return;
    }
    for (std::size_t k = 0; k < length; k++) {
        char c = text[k];
        if (c == '\\' && k + 1 < length) {
            c = text[++k];
            if (c == 'n')
                c = '\n';
            else if (c == 't')
                c = '\t';
            else if (c == 'r')
                c = '\r';
        }
        // Once texts is full, the rest of the string is dropped and the item is marked cut.
        if (a->used == argtextroom) {
            item->cut = true;
            return;
        }
        a->texts[a->used++] = c;
        item->length++;
    }
}

// A word: a number when it is one whole.
void addword(requestargs *a, const char *text, std::size_t length, bool more)
{
    argitem *item = additem(a, argkind::word);
    // A word read in pieces (more) stays a word. A whole one that numbervalue reads becomes a
    // number with that value.
    if (item != nullptr && !more && numbervalue(text, length, &item->number))
        item->kind = argkind::number;
}

// Words within an array that the reader handed out as one run.
void addrun(requestargs *a, const ribtoken &t)
{
    const char *p = t.text;
    const char *word = nullptr;
    // nextword gives each word's length and moves p on, returning 0 at the run's end. Each word is
    // whole, so each may become a number.
    for (std::size_t n; (n = nextword(&p, t.text + t.textlength, &word)) > 0;)
        addword(a, word, n, false);
}

// A later piece of a token: a string's joins its text; a word in pieces is
// far too long to be a number.
void addtail(requestargs *a, const ribtoken &t)
{
    argitem *last = a->count > 0 ? &a->items[a->count - 1] : nullptr;
    // The tail's bytes go on at the end of texts and are counted in the last string's length,
    // joining the text that string began.
    if (t.kind == tokenkind::string && last != nullptr && last->kind == argkind::string)
        addtext(a, last, t.text, t.textlength, !t.encoded);
    else if (t.kind == tokenkind::word && last != nullptr)
        last->kind = argkind::word;
}

// An encoded array stands for a whole [...].
void addfloats(requestargs *a, const ribtoken &t)
{
    // Inside an array opened by an arraystart token, the brackets come from that token and its
    // arrayend. Otherwise the first piece opens and the last closes, so an encoded array read in
    // pieces still makes one [ ... ].
    if (!t.tail && !a->inarray)
        additem(a, argkind::open);
    for (std::uint64_t k = 0; k < t.count; k++) {
        argitem *item = additem(a, argkind::number);
        if (item != nullptr)
            item->number = floatvalue(t.text + 4 * k);
    }
    if (!t.more && !a->inarray)
        additem(a, argkind::close);
}

} // namespace

void startargs(requestargs *a)
{
    // Only the counts are reset; nothing reads items or texts past count or used.
    a->count = 0;
    a->overflow = false;
    a->inarray = false;
    a->used = 0;
}

void addargument(requestargs *a, const ribtoken &t)
{
    // Pieces after the first join the item their first piece made, except floats, whose pieces
    // each add numbers of their own.
    if (t.tail && t.kind != tokenkind::floats) {
        addtail(a, t);
        return;
    }
    argitem *item = nullptr;
    switch (t.kind) {
    case tokenkind::word:
        if (t.run) {
            addrun(a, t);
            return;
        }
        addword(a, t.text, t.textlength, t.more);
        return;
    case tokenkind::string:
        item = additem(a, argkind::string);
        if (item == nullptr)
            return;
        // The string's text starts where texts is filled to now; at stays fixed while later pieces
        // add to length.
        item->at = static_cast<std::uint32_t>(a->used);
        item->cut = t.textcut && !t.more;
        if (t.text != nullptr)
            addtext(a, item, t.text, t.textlength, !t.encoded);
        return;
    case tokenkind::arraystart:
        a->inarray = true;
        additem(a, argkind::open);
        return;
    case tokenkind::arrayend:
        a->inarray = false;
        additem(a, argkind::close);
        return;
    case tokenkind::floats:
        addfloats(a, t);
        return;
    default:
        return;
    }
}

const argitem *argat(const requestargs &a, int k)
{
    return k >= 0 && k < a.count ? &a.items[k] : nullptr;
}

const char *textof(const requestargs &a, const argitem &item)
{
    return a.texts + item.at;
}

bool argis(const requestargs &a, int k, const char *s)
{
    const argitem *item = argat(a, k);
    // A cut string never matches, even when its kept part equals s.
    return item != nullptr && item->kind == argkind::string && !item->cut && item->length == std::strlen(s) &&
           std::memcmp(textof(a, *item), s, item->length) == 0;
}

int nextvalue(const requestargs &a, int k)
{
    const argitem *item = argat(a, k);
    if (item == nullptr || item->kind != argkind::open)
        return k + 1;
    // Arrays do not nest, so the first close ends one. For [ 1 2 ] at k = 0 the loop stops on k =
    // 3 and returns 4; with no close it returns count + 1.
    while (++k < a.count && a.items[k].kind != argkind::close) {}
    return k + 1;
}

bool positional(const requestargs &a, double *out, int n)
{
    int k = 0;
    for (int v = 0; v < n; v++) {
        const argitem *item = argat(a, k);
        if (item != nullptr && item->kind == argkind::open) {
            // An array of one number spans open, number, close. arraynumbers must give 1 and the
            // array must end at k + 3, so [1 2] is refused.
            if (arraynumbers(a, k, out + v, 1) != 1 || nextvalue(a, k) != k + 3)
                return false;
            k += 3;
            continue;
        }
        if (item == nullptr || item->kind != argkind::number)
            return false;
        out[v] = item->number;
        k++;
    }
    return true;
}

int arraynumbers(const requestargs &a, int k, double *out, int n)
{
    const argitem *open = argat(a, k);
    if (open == nullptr || open->kind != argkind::open)
        return -1;
    int count = 0;
    for (k++; k < a.count && a.items[k].kind != argkind::close; k++) {
        if (a.items[k].kind != argkind::number)
            return -1;
        if (count < n)
            out[count] = a.items[k].number;
        count++;
    }
    // Reaching the end after items overflowed means the close was lost, so the array is not known
    // whole.
    if (k == a.count && a.overflow)
        return -1;
    return count < n ? count : n;
}

bool parametername(const requestargs &a, int k, const char **name, std::size_t *length)
{
    const argitem *item = argat(a, k);
    if (item == nullptr || item->kind != argkind::string || item->cut)
        return false;
    *length = lastword(textof(a, *item), item->length, name);
    return true;
}

int parameter(const requestargs &a, int from, const char *name)
{
    std::size_t n = std::strlen(name);
    // Items go name, value: after the name at k, nextvalue skips its value at k + 1. With "radius"
    // [2] "Cs" [1 0 0], the names read are items 0 and 4.
    for (int k = from; k < a.count; k = nextvalue(a, k + 1)) {
        const char *word = nullptr;
        std::size_t length = 0;
        if (parametername(a, k, &word, &length) && length == n && std::memcmp(word, name, n) == 0)
            return k + 1 < a.count ? k + 1 : -1;
    }
    return -1;
}
