// SPDX-License-Identifier: MIT
#include "assembler.h"

#include "filter.h"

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

// The most bytes of bound text, the blanks between the values included,
// that procbox's line holds: procbox answers a longer line in pieces.
constexpr std::uint64_t boundroom = linelength - lineframe;

// Whether a Procedural2 parameter's name, the text inside its quotes,
// declares the bound: "bound" or "float[6] bound", either after a class.
bool boundname(const char *text, std::size_t length)
{
    const char *word = nullptr;
    std::size_t n = lastword(text, length, &word);
    if (!istext(word, n, "bound"))
        return false;
    n = lastword(text, static_cast<std::size_t>(word - text), &word);
    if (istext(word, n, "float[6]"))
        n = lastword(text, static_cast<std::size_t>(word - text), &word);
    if (istext(word, n, "uniform") || istext(word, n, "constant"))
        n = lastword(text, static_cast<std::size_t>(word - text), &word);
    return n == 0;
}

void startbound(boundstate *q)
{
    q->boundarray = true;
    q->found = false;
    q->values = 0;
    q->numbers = true;
    q->valued = true;
    q->boundlength = 0;
}

// A new value of the bound, the first piece of its token, and its value
// when it has one and values are read.
void addvalue(boundstate *q, const boundvalue &v, bool number, const double *value)
{
    // Counted as far as seven: six is all that matters.
    if (q->values < 7)
        q->values++;
    if (!number)
        q->numbers = false;
    if (q->values > 6)
        return;
    q->bound[q->values - 1] = v;
    q->boundlength += v.textlength + (q->values > 1 ? 1 : 0);
    if (value != nullptr)
        q->numbervalues[q->values - 1] = *value;
    else
        q->valued = false;
}

// A word of the bound, or a piece of one: ASCII text as it is, an encoded
// number as its text.
void addword(boundstate *q, const ribtoken &t)
{
    if (t.tail) {
        // A value too long for the reader's buffer goes on.
        q->number = numberfeed(q->number, t.text, t.textlength);
        if (q->values <= 6 && q->values > 0) {
            q->bound[q->values - 1].length += t.length;
            q->bound[q->values - 1].textlength += t.textlength;
            q->boundlength += t.textlength;
        }
        if (!t.more && !numberends(q->number))
            q->numbers = false;
        return;
    }
    q->number =
        t.kind == tokenkind::word ? numberfeed(numberstate::nothing, t.text, t.textlength) : numberstate::notanumber;
    boundvalue v{t.offset, t.length, t.textlength, t.encoded ? valueform::number : valueform::text};
    // A number in pieces is far too long to have a value worth reading.
    double value = 0;
    bool valued = q->readvalues && !t.more && numberends(q->number) && numbervalue(t.text, t.textlength, &value);
    addvalue(q, v, t.more || numberends(q->number), valued ? &value : nullptr);
}

// Words within an array that the reader handed out as one run, each whole:
// each a value of the bound.
void addrun(boundstate *q, const ribtoken &t)
{
    ribtoken w = t;
    w.run = false;
    const char *p = t.text;
    const char *word = nullptr;
    for (std::size_t n; (n = nextword(&p, t.text + t.textlength, &word)) > 0;) {
        w.bytes = w.text = word;
        w.length = w.textlength = n;
        w.offset = t.offset + static_cast<std::uint64_t>(word - t.bytes);
        addword(q, w);
    }
}

// An encoded array's floats, each to be written as the shortest text that
// reads back as the same float.
void addfloats(boundstate *q, const ribtoken &t)
{
    std::uint64_t at = t.offset + static_cast<std::uint64_t>(t.text - t.bytes);
    for (std::uint64_t k = 0; k < t.count && q->values <= 6; k++) {
        char text[numberroom];
        std::size_t length = floattext(t.text + 4 * k, text);
        double value = q->readvalues ? floatvalue(t.text + 4 * k) : 0;
        addvalue(q, {at + 4 * k, 4, length, valueform::float32}, ribnumber(text, length), &value);
    }
}

// The bound as an encoded array, whole.
void floatbound(boundstate *q, const ribtoken &t)
{
    startbound(q);
    addfloats(q, t);
    q->boundarray = t.more;
    q->found = !t.more;
}

void addparameter(boundstate *q, const ribtoken &t)
{
    int position = ++q->parameters;
    if (t.kind == tokenkind::arraystart)
        q->inarray = true;
    if (t.kind == tokenkind::arrayend) {
        // A ] that closes no array.
        q->othershape = true;
        return;
    }
    bool array = t.kind == tokenkind::arraystart || t.kind == tokenkind::floats;
    if (!q->procedural2) {
        // Procedural "name" [arguments] [xmin xmax ymin ymax zmin zmax]
        if (position > 3 || (position == 1 ? t.kind != tokenkind::string : !array))
            q->othershape = true;
        else if (position == 3 && t.kind == tokenkind::floats)
            floatbound(q, t);
        else if (position == 3)
            startbound(q);
        return;
    }
    // Procedural2 "name" "boundfunction", then the names of parameters,
    // each followed by its value.
    if (position <= 2 || position % 2 == 1) {
        if (t.kind != tokenkind::string) {
            q->othershape = true;
            return;
        }
        if (position >= 3)
            q->boundnamed = !t.textcut && boundname(t.text, t.textlength);
        return;
    }
    if (!q->boundnamed)
        return;
    // The last bound given counts, even one that is not an array.
    if (t.kind == tokenkind::arraystart)
        startbound(q);
    else if (t.kind == tokenkind::floats)
        floatbound(q, t);
    else
        q->found = false;
}

// Takes in the request's next token or piece: a string, a word, a bracket,
// an encoded array. White space, comments and definitions do not come here.
void addtoken(boundstate *q, const ribtoken &t)
{
    if (t.kind == tokenkind::string && t.cut)
        q->cutoff = true;
    if (t.kind == tokenkind::floats && t.tail) {
        if (!q->boundarray)
            return;
        addfloats(q, t);
        if (!q->inarray) {
            q->boundarray = t.more;
            q->found = !t.more;
        }
        return;
    }
    if (t.tail && !(q->inarray && q->boundarray && t.kind == tokenkind::word))
        return;
    if (!q->inarray) {
        addparameter(q, t);
        return;
    }
    if (t.kind == tokenkind::arrayend) {
        q->inarray = false;
        if (q->boundarray) {
            q->boundarray = false;
            q->found = true;
        }
        return;
    }
    if (!q->boundarray)
        return;
    if (t.kind == tokenkind::floats)
        addfloats(q, t);
    else if (t.run)
        addrun(q, t);
    else
        addword(q, t);
}

passreason boundreason(const boundstate &q, bool atend)
{
    if (q.cutoff || (atend && q.inarray))
        return passreason::cut;
    bool complete = q.procedural2 ? q.parameters >= 2 && q.parameters % 2 == 0 : q.parameters == 3;
    if (q.othershape || !complete)
        return passreason::shape;
    if (!q.found || q.values != 6)
        return passreason::nobound;
    if (!q.numbers)
        return passreason::notnumber;
    if (q.boundlength > boundroom)
        return passreason::toolong;
    return passreason::none;
}

bool isname(const assembler &a, int k, const ribtoken &t)
{
    return t.textlength == a.namelengths[k] && std::memcmp(t.text, a.names[k], t.textlength) == 0;
}

// Which name looked for a name token is, or -1.
int lookedfor(const assembler &a, const ribtoken &t)
{
    if (t.more || t.tail || t.textcut)
        return -1;
    for (int k = 0; k < a.namecount; k++)
        if (isname(a, k, t))
            return k;
    return -1;
}

bool boxable(const assembler &a)
{
    return a.current == 0 || a.current == 1;
}

void begin(assembler *a, const ribtoken &t, int which, requeststep *step)
{
    a->current = which;
    step->begins = true;
    step->within = true;
    step->name = which;
    if (!boxable(*a))
        return;
    step->held = true;
    a->streaming = false;
    a->start = t.offset;
    a->lastend = t.offset + t.length;
    a->line = t.line;
    a->afterword = t.afterword;
    a->end = a->lastend;
    a->gapspace = false;
    a->spancount = a->gapspans = 0;
    a->manyspans = a->gapoverflow = false;
    a->bound = boundstate{};
    a->bound.procedural2 = which == 1;
    a->bound.readvalues = a->readvalues;
}

// The request being read ends at the end of its last token.
void settle(assembler *a, bool atend, requeststep *step)
{
    step->ended = true;
    bool boxed = boxable(*a);
    a->current = -1;
    if (!boxed)
        return;
    step->settled = true;
    settledrequest &r = a->record;
    r = settledrequest{};
    r.start = a->start;
    r.length = a->lastend - a->start;
    r.line = a->line;
    r.afterword = a->afterword;
    r.spaceafter = a->gapspace || (atend && a->end == a->lastend);
    r.definitions = a->spans;
    r.definitioncount = a->spancount - a->gapspans;
    const boundstate &q = a->bound;
    r.valued = q.readvalues && q.found && q.values == 6 && q.valued;
    if (r.valued)
        std::memcpy(r.values, q.numbervalues, sizeof r.values);
    if (a->streaming) {
        r.reason = passreason::toobig;
        return;
    }
    r.reason = boundreason(a->bound, atend);
    if (r.reason == passreason::none && a->manyspans)
        r.reason = passreason::manydefs;
    if (r.reason != passreason::none)
        return;
    std::memcpy(r.bound, a->bound.bound, sizeof r.bound);
    r.linelength = static_cast<std::size_t>(lineframe + a->bound.boundlength);
}

// A binary definition inside the request, or after its last token: its
// bytes are kept track of, to be written before the box when a token of
// the request follows them.
void keepspan(assembler *a, const ribtoken &t)
{
    heldspan *last = a->spancount > 0 ? &a->spans[a->spancount - 1] : nullptr;
    if (last != nullptr && last->start + last->length == t.offset) {
        last->length += t.length;
        return;
    }
    if (a->spancount == spanroom) {
        a->gapoverflow = true;
        return;
    }
    a->spans[a->spancount++] = {t.offset, t.length};
    a->gapspans++;
}

// The next token of a Procedural or Procedural2 request, up to the next
// name. White space, comments and definitions after its last token are
// not the request's unless another of its tokens follows them.
void inside(assembler *a, const ribtoken &t, requeststep *step)
{
    std::uint64_t end = t.offset + t.length;
    a->end = end;
    bool gap = t.kind == tokenkind::space || t.kind == tokenkind::comment || t.kind == tokenkind::definition;
    if (t.kind == tokenkind::definition)
        keepspan(a, t);
    if (gap && !a->bound.inarray) {
        if (a->lastend == t.offset && t.kind == tokenkind::space)
            a->gapspace = true;
        if (end - a->start > requestcap || end - a->lastend > gapcap)
            settle(a, false, step);
        return;
    }
    a->gapspans = 0;
    a->gapspace = false;
    if (a->gapoverflow)
        a->manyspans = true;
    if (!gap)
        addtoken(&a->bound, t);
    a->lastend = end;
    if (end - a->start > requestcap) {
        // Far beyond any real request: passed through as it is read.
        a->streaming = true;
        settle(a, false, step);
        step->within = true;
    }
}

} // namespace

void startassembler(assembler *a, const char *const *names, bool values)
{
    *a = assembler{};
    a->readvalues = values;
    a->names[0] = "Procedural";
    a->names[1] = "Procedural2";
    a->namecount = 2;
    for (const char *const *n = names; n != nullptr && *n != nullptr && a->namecount < namesroom; n++)
        a->names[a->namecount++] = *n;
    for (int k = 0; k < a->namecount; k++)
        a->namelengths[k] = std::strlen(a->names[k]);
}

void assemble(assembler *a, const ribtoken &t, requeststep *step)
{
    *step = requeststep{};
    if (t.kind == tokenkind::name) {
        if (a->current >= 0)
            settle(a, false, step);
        int which = lookedfor(*a, t);
        if (which >= 0)
            begin(a, t, which, step);
        return;
    }
    if (a->current < 0)
        return;
    step->within = true;
    if (boxable(*a) && !a->streaming)
        inside(a, t, step);
}

void endassembler(assembler *a, requeststep *step)
{
    *step = requeststep{};
    if (a->current >= 0)
        settle(a, true, step);
}

bool inrequest(const assembler &a)
{
    return a.current >= 0;
}

const settledrequest &settledof(const assembler &a)
{
    return a.record;
}
