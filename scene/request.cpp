// SPDX-License-Identifier: MIT
#include "request.h"

#include "ribencoding.h"

#include <cstring>

// In the order of passreason.
const char *const passreasontext[passreasons] = {
    "with no box in procbox's reply",
    "with a bound too long for a line of procbox's",
    "of over 4 MiB",
    "with more definitions in it than are kept",
    "without a bound of six values",
    "with a bound value that is not a number",
    "of another layout",
    "cut off by the end of the input",
};

namespace {

// Only ASCII digits count, whatever the locale.
bool isdigit(char c)
{
    return c >= '0' && c <= '9';
}

// Whether a Procedural2 parameter's name, the text inside its quotes,
// declares the bound: "bound" or "float[6] bound", either after a class.
bool boundname(const char *p, std::size_t length)
{
    const char *e = p + length;
    const char *words[4];
    std::size_t lengths[4];
    int count = 0;
    while (p < e) {
        while (p < e && ribblank(*p))
            p++;
        if (p == e)
            break;
        // More than four words cannot be a bound's declaration.
        if (count == 4)
            return false;
        words[count] = p;
        while (p < e && !ribblank(*p))
            p++;
        lengths[count] = static_cast<std::size_t>(p - words[count]);
        count++;
    }
    auto is = [&](int k, const char *word) {
        return lengths[k] == std::strlen(word) && std::memcmp(words[k], word, lengths[k]) == 0;
    };
    // Walks back from the last word. "uniform float[6] bound" has three words: float[6] at 1,
    // uniform at 0, then k is -1 and the name is accepted. "float bound" leaves k at 0 and is
    // refused.
    if (count == 0 || !is(count - 1, "bound"))
        return false;
    int k = count - 2;
    if (k >= 0 && is(k, "float[6]"))
        k--;
    if (k >= 0 && (is(k, "uniform") || is(k, "constant")))
        k--;
    return k < 0;
}

// Starts a fresh bound, so a bound given later replaces whatever an earlier one gathered.
void startbound(request *q)
{
    q->boundarray = true;
    q->found = false;
    q->values = 0;
    q->numbers = true;
    q->overlong = false;
    q->boundlength = 0;
}

void addtext(request *q, const char *text, std::size_t length)
{
    // Counted as far as seven: six is all that matters.
    if (q->values < 7)
        q->values++;
    // From the seventh value on, text is dropped; values stays 7, which settlerequest reports as
    // nobound. Once overlong, nothing more is copied.
    if (q->values > 6 || q->overlong)
        return;
    // A blank goes before every value but the first. After "1", adding "2.5" needs 1 + 1 + 3 = 5
    // bytes of boundroom.
    std::size_t gap = q->values > 1 ? 1 : 0;
    if (q->boundlength + gap + length > boundroom) {
        q->overlong = true;
        return;
    }
    if (gap != 0)
        q->bound[q->boundlength++] = ' ';
    std::memcpy(q->bound + q->boundlength, text, length);
    q->boundlength += length;
}

void addvalue(request *q, const ribtoken &t)
{
    // A word that is not a number, or any string, spoils the bound. A token cut by the buffer
    // (more) cannot have fitted on a line.
    if (t.kind != word || !ribnumber(t.text, t.textlength))
        q->numbers = false;
    if (t.more)
        q->overlong = true;
    addtext(q, t.text, t.textlength);
}

// An encoded array's floats, each written as the shortest text that reads
// back as the same float.
void addfloats(request *q, const ribtoken &t)
{
    for (std::uint64_t k = 0; k < t.count; k++) {
        if (q->values >= 6) {
            // A seventh float marks the bound as having more than six values, and the rest are not
            // read.
            q->values = 7;
            return;
        }
        char text[32];
        // A float whose four bytes lie past the piece held counts as a value that is not a number.
        std::size_t length = 4 * k + 4 <= t.textlength ? floattext(t.text + 4 * k, text) : 0;
        if (length == 0 || !ribnumber(text, length))
            q->numbers = false;
        addtext(q, text, length);
    }
}

// The bound as an encoded array, whole.
void floatbound(request *q, const ribtoken &t)
{
    // An encoded array arrives as one token, so its bound is closed at once rather than at a ].
    startbound(q);
    addfloats(q, t);
    q->boundarray = false;
    q->found = true;
}

void addparameter(request *q, const ribtoken &t)
{
    // Every top-level token counts once; an array's contents come later with inarray set and are
    // not counted.
    int position = ++q->parameters;
    if (t.kind == arraystart)
        q->inarray = true;
    if (t.kind == arrayend) {
        // A ] that closes no array.
        q->othershape = true;
        return;
    }
    bool array = t.kind == arraystart || t.kind == floats;
    // Position 1 must be a string, positions 2 and 3 arrays, and the third array is the bound.
    if (!q->procedural2) {
        // Procedural "name" [arguments] [xmin xmax ymin ymax zmin zmax]
        if (position > 3 || (position == 1 ? t.kind != string : !array))
            q->othershape = true;
        else if (position == 3 && t.kind == floats)
            floatbound(q, t);
        else if (position == 3)
            startbound(q);
        return;
    }
    // Procedural2 "name" "boundfunction", then the names of parameters,
    // each followed by its value.
    if (position <= 2 || position % 2 == 1) {
        if (t.kind != string) {
            q->othershape = true;
            return;
        }
        // A name cut short cannot be matched, so the value after it is not taken as a bound.
        if (position >= 3)
            q->boundnamed = !t.textcut && boundname(t.text, t.textlength);
        return;
    }
    if (!q->boundnamed)
        return;
    // The last bound given counts, even one that is not an array.
    if (t.kind == arraystart)
        startbound(q);
    else if (t.kind == floats)
        floatbound(q, t);
    else
        q->found = false;
}

} // namespace

void beginrequest(request *q, bool procedural2)
{
    q->procedural2 = procedural2;
    q->parameters = 0;
    q->inarray = false;
    q->boundarray = false;
    q->boundnamed = false;
    q->cutoff = false;
    q->found = false;
    q->values = 0;
    q->numbers = true;
    q->overlong = false;
    q->othershape = false;
    q->boundlength = 0;
}

int requestname(const char *bytes, std::size_t length)
{
    if (length == 10 && std::memcmp(bytes, "Procedural", 10) == 0)
        return 1;
    if (length == 11 && std::memcmp(bytes, "Procedural2", 11) == 0)
        return 2;
    return 0;
}

void addtoken(request *q, const ribtoken &t)
{
    if (t.kind == string && t.cut)
        q->cutoff = true;
    // Pieces after a token's first are not tokens of their own; only inside the bound array do
    // they matter.
    if (t.tail) {
        // A value too long for the buffer is far too long for a line.
        if (q->inarray && q->boundarray)
            q->overlong = true;
        return;
    }
    if (!q->inarray) {
        addparameter(q, t);
        return;
    }
    if (t.kind == arrayend) {
        q->inarray = false;
        // Only the ] that closes the bound array completes the bound; other arrays' contents are
        // ignored below.
        if (q->boundarray) {
            q->boundarray = false;
            q->found = true;
        }
        return;
    }
    if (!q->boundarray)
        return;
    if (t.kind == floats)
        addfloats(q, t);
    else
        addvalue(q, t);
}

passreason settlerequest(request *q, bool atend)
{
    // The checks run in this order, so a cut request is reported as cut even if its shape is also
    // wrong.
    if (q->cutoff || (atend && q->inarray))
        return cut;
    // Procedural2 needs its two strings plus whole name-value pairs: 2, 4 or 6 parameters pass, 3
    // does not. Procedural takes exactly three.
    bool complete = q->procedural2 ? q->parameters >= 2 && q->parameters % 2 == 0 : q->parameters == 3;
    if (q->othershape || !complete)
        return shape;
    if (!q->found || q->values != 6)
        return nobound;
    if (!q->numbers)
        return notnumber;
    if (q->overlong)
        return toolong;
    // passreasons stands for no reason at all: the request has a bound to box.
    return passreasons;
}

std::size_t requestline(const request &q, char *line)
{
    std::size_t n = 0;
    // The sizeof - 1 drops each constant's terminator. Since boundlength is at most boundroom,
    // line needs at most linelength bytes. A bound of "0 1 0 1 0 1" gives Procedural "" [] [0 1 0
    // 1 0 1] and a line feed.
    std::memcpy(line, lineprefix, sizeof lineprefix - 1);
    n += sizeof lineprefix - 1;
    std::memcpy(line + n, q.bound, q.boundlength);
    n += q.boundlength;
    std::memcpy(line + n, linesuffix, sizeof linesuffix - 1);
    return n + sizeof linesuffix - 1;
}

bool ribnumber(const char *text, std::size_t length)
{
    const char *p = text;
    const char *e = text + length;
    if (p < e && (*p == '+' || *p == '-'))
        p++;
    // Digits on both sides of the point are counted together, so ".5" and "5." pass while ".", "-"
    // and empty text fail.
    int digits = 0;
    while (p < e && isdigit(*p)) {
        p++;
        digits++;
    }
    if (p < e && *p == '.') {
        p++;
        while (p < e && isdigit(*p)) {
            p++;
            digits++;
        }
    }
    if (digits == 0)
        return false;
    if (p < e && (*p == 'e' || *p == 'E')) {
        p++;
        if (p < e && (*p == '+' || *p == '-'))
            p++;
        // An exponent needs a digit: "1e" and "1e+" fail, "1e+3" passes. Any byte left over makes
        // the text not a number.
        if (p == e || !isdigit(*p))
            return false;
        while (p < e && isdigit(*p))
            p++;
    }
    return p == e;
}
