// SPDX-License-Identifier: MIT
#include "expression.h"

#include "arguments.h"
#include "ribnumber.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// A value is a number or a text. A text's bytes lie in the expression itself or in the parser's
// scratch, and last until the evaluation ends.
struct value {
    bool number;
    double n;
    const char *text; // a text's bytes, when not a number
    std::size_t length;
};

// Nesting past this many is not followed: the stack stays small.
constexpr int deepest = 64;

// Parses p to e by recursive descent, one function for each precedence: || below &&, below
// comparisons, below sums, below products, below unary operators. failed stops every loop once
// anything fails, and used is how much of scratch is taken.
struct parser {
    const char *p, *e;
    const expressioncontext *context;
    bool failed;
    char *why;
    int depth;
    char scratch[1024]; // numbers as texts
    std::size_t used;
};

// The first failure is the one said.
value fail(parser *r, const char *what, const char *text = "", std::size_t length = 0)
{
    // Only the first message reaches why, its quoted text cut to 60 bytes. The 0 returned lets
    // callers run on until they see failed.
    if (!r->failed)
        std::snprintf(r->why, sizeof evaluation{}.why, "%s%.*s", what, static_cast<int>(length < 60 ? length : 60),
                      text);
    r->failed = true;
    return {true, 0, nullptr, 0};
}

void blanks(parser *r)
{
    while (r->p < r->e && (*r->p == ' ' || *r->p == '\t' || *r->p == '\n' || *r->p == '\r'))
        r->p++;
}

// Takes the word w when it comes next.
bool take(parser *r, const char *w)
{
    blanks(r);
    std::size_t n = std::strlen(w);
    // The word is matched as a prefix, with no check of what follows it.
    if (static_cast<std::size_t>(r->e - r->p) < n || std::memcmp(r->p, w, n) != 0)
        return false;
    r->p += n;
    return true;
}

value number(double n)
{
    return {true, n, nullptr, 0};
}

bool asnumber(const value &v, double *n)
{
    if (v.number) {
        *n = v.n;
        return true;
    }
    return numbervalue(v.text, v.length, n);
}

// A value's text: a number as the shortest text that reads back as it.
value astext(parser *r, const value &v)
{
    if (!v.number)
        return v;
    char *at = r->scratch + r->used;
    std::size_t room = sizeof r->scratch - r->used;
    // The 32 bytes asked for are more than any double's shortest text needs, so to_chars stays
    // within scratch.
    if (room < 32)
        return fail(r, "too many numbers to compare as texts");
    std::size_t n = static_cast<std::size_t>(std::to_chars(at, at + room, v.n).ptr - at);
    r->used += n;
    return {false, 0, at, n};
}

bool truthof(const value &v)
{
    double n = 0;
    // A text that reads as a number is judged as that number, so "0.0" is false; any other text is
    // true when not empty, and NaN is false.
    if (asnumber(v, &n))
        return n != 0 && !std::isnan(n);
    return v.length > 0;
}

// Whether text matches pattern, * standing for any bytes and ? for one.
bool matches(const char *text, std::size_t length, const char *pattern, std::size_t patternlength)
{
    std::size_t t = 0;
    std::size_t p = 0;
    std::size_t star = std::string::npos;
    std::size_t resume = 0;
    while (t < length) {
        // On a mismatch after a star, the star takes one more byte and matching starts again.
        // "abc" against "a*c" first fails on b with the star empty; then the star takes b and c
        // matches.
        if (p < patternlength && (pattern[p] == '?' || pattern[p] == text[t])) {
            t++;
            p++;
        } else if (p < patternlength && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // Stars left at the pattern's end match the empty rest, so "ab" matches "ab**".
    while (p < patternlength && pattern[p] == '*')
        p++;
    return p == patternlength;
}

value either(parser *r, bool live);

// A variable's value: a text, which counts as a number where it reads as
// one.
value variableof(parser *r, const char *name, std::size_t length, bool live)
{
    std::size_t valuelength = 0;
    const char *text = variablevalue(*r->context->user, name, length, &valuelength);
    if (text == nullptr) {
        // In a part that is not evaluated, an unset variable is 0 instead of a failure, so
        // defined(X) && $X > 1 does not fail when X is unset.
        if (live)
            return fail(r, "a variable that is not set: ", name, length);
        return number(0);
    }
    // The value stays only until the next look-up.
    if (valuelength > sizeof r->scratch - r->used)
        return fail(r, "a variable's value too long to keep: ", name, length);
    char *kept = r->scratch + r->used;
    std::memcpy(kept, text, valuelength);
    r->used += valuelength;
    return {false, 0, kept, valuelength};
}

// $NAME, ${NAME}, $user:X, $(Frame).
value dollar(parser *r, bool live)
{
    const char *start = r->p++;
    if (r->p < r->e && *r->p == '(') {
        const char *close = static_cast<const char *>(std::memchr(r->p, ')', static_cast<std::size_t>(r->e - r->p)));
        std::size_t length = static_cast<std::size_t>((close == nullptr ? r->e : close + 1) - start);
        // Only $(Frame) is known in parentheses; anything else, or a ( without ), fails with its
        // text.
        if (length != 8 || std::memcmp(start, "$(Frame)", 8) != 0)
            return fail(r, "an unknown value: ", start, length);
        r->p = close + 1;
        if (!r->context->inframe && live)
            return fail(r, "$(Frame) outside a frame");
        return number(r->context->frame);
    }
    const char *name = nullptr;
    std::size_t length = 0;
    const char *after = variablereference(r->p, r->e, &name, &length);
    // No advance means nothing after the $ was a variable reference.
    if (after == r->p)
        return fail(r, "a variable that is not read: ", start, static_cast<std::size_t>(r->e - start));
    r->p = after;
    return variableof(r, name, length, live);
}

value definedof(parser *r)
{
    if (!take(r, "("))
        return fail(r, "defined without (");
    blanks(r);
    std::size_t length = variablename(r->p, r->e);
    const char *name = r->p;
    r->p += length;
    if (length == 0 || !take(r, ")"))
        return fail(r, "defined( without a name and ): ", name, static_cast<std::size_t>(r->e - name));
    std::size_t valuelength = 0;
    return number(variablevalue(*r->context->user, name, length, &valuelength) != nullptr ? 1 : 0);
}

// 'text' or "text".
value quoted(parser *r)
{
    char quote = *r->p;
    // There are no escapes: the text runs to the next byte equal to the opening quote, so 'a"b' is
    // a"b.
    const char *close =
        static_cast<const char *>(std::memchr(r->p + 1, quote, static_cast<std::size_t>(r->e - r->p - 1)));
    if (close == nullptr)
        return fail(r, "a string without its end: ", r->p, static_cast<std::size_t>(r->e - r->p));
    value v{false, 0, r->p + 1, static_cast<std::size_t>(close - r->p - 1)};
    r->p = close + 1;
    return v;
}

bool digit(const parser *r)
{
    return r->p < r->e && *r->p >= '0' && *r->p <= '9';
}

// Digits with a point, then an exponent.
value numeral(parser *r)
{
    const char *start = r->p;
    // Digits, points and an exponent are gathered loosely and numbervalue judges the whole, so
    // 1.2.3 fails as one number.
    while (digit(r) || (r->p < r->e && *r->p == '.'))
        r->p++;
    if (r->p < r->e && (*r->p == 'e' || *r->p == 'E')) {
        r->p++;
        if (r->p < r->e && (*r->p == '+' || *r->p == '-'))
            r->p++;
        while (digit(r))
            r->p++;
    }
    double n = 0;
    if (!numbervalue(start, static_cast<std::size_t>(r->p - start), &n))
        return fail(r, "a number that is not read: ", start, static_cast<std::size_t>(r->p - start));
    return number(n);
}

// true, false, defined(NAME); any other word is not known.
value word(parser *r)
{
    const char *start = r->p;
    std::size_t length = variablename(r->p, r->e);
    r->p += length;
    if (length == 4 && std::memcmp(start, "true", 4) == 0)
        return number(1);
    if (length == 5 && std::memcmp(start, "false", 5) == 0)
        return number(0);
    if (length == 7 && std::memcmp(start, "defined", 7) == 0)
        return definedof(r);
    // When no name starts here, the message shows the rest of the text.
    return fail(r, "an unknown word: ", start, length > 0 ? length : static_cast<std::size_t>(r->e - start));
}

value primary(parser *r, bool live)
{
    blanks(r);
    if (r->p == r->e)
        return fail(r, "an expression that ends too soon");
    char c = *r->p;
    if (c == '(') {
        r->p++;
        value v = either(r, live);
        return take(r, ")") ? v : fail(r, "a ( without its )");
    }
    if (c == '\'' || c == '"')
        return quoted(r);
    if (c == '$')
        return dollar(r, live);
    if ((c >= '0' && c <= '9') || c == '.')
        return numeral(r);
    return word(r);
}

value unary(parser *r, bool live)
{
    // depth counts unary calls still open. Parentheses pass through unary, so it bounds both
    // (((...))) and !!!... at 64.
    if (++r->depth > deepest)
        return fail(r, "nested deeper than 64");
    value v{};
    double n = 0;
    if (take(r, "!")) {
        v = number(truthof(unary(r, live)) ? 0 : 1);
    } else if (take(r, "-")) {
        value operand = unary(r, live);
        // A text that reads as a number can be negated: -'2' gives -2.
        v = asnumber(operand, &n) ? number(-n) : fail(r, "- before what is not a number");
    } else {
        v = primary(r, live);
    }
    r->depth--;
    return v;
}

// Arithmetic: both sides numbers.
value arithmetic(parser *r, char op, const value &a, const value &b)
{
    double x = 0;
    double y = 0;
    if (!asnumber(a, &x) || !asnumber(b, &y))
        return fail(r, "arithmetic on what is not a number");
    switch (op) {
    case '+':
        return number(x + y);
    case '-':
        return number(x - y);
    case '*':
        return number(x * y);
    default:
        // Division by zero is left to floating point, giving an infinity or NaN.
        return number(x / y);
    }
}

// Sums (level 0) of products (level 1) of unary operands.
value terms(parser *r, bool live, int level)
{
    // Operands at level 0 are level-1 terms, so * and / bind tighter. Each loop folds left to
    // right, so 8 - 2 - 1 is 5.
    auto operand = [&] { return level == 0 ? terms(r, live, 1) : unary(r, live); };
    value v = operand();
    while (!r->failed) {
        char op = '\0';
        for (const char *o = level == 0 ? "+-" : "*/"; *o != '\0' && op == '\0'; o++) {
            const char word[2] = {*o, '\0'};
            op = take(r, word) ? *o : '\0';
        }
        if (op == '\0')
            break;
        v = arithmetic(r, op, v, operand());
    }
    return v;
}

// -1, 0 or 1: as numbers when both are, else as texts, byte by byte.
int order(parser *r, const value &a, const value &b)
{
    double x = 0;
    double y = 0;
    // When both read as numbers, "10" is above "9". Otherwise a number becomes its shortest text,
    // so 10 against "abc" compares "10" with "abc" byte by byte, and a prefix comes before the
    // longer text.
    if (asnumber(a, &x) && asnumber(b, &y))
        return x < y ? -1 : x > y ? 1 : 0;
    value s = astext(r, a);
    value t = astext(r, b);
    int c = std::memcmp(s.text, t.text, s.length < t.length ? s.length : t.length);
    if (c != 0)
        return c < 0 ? -1 : 1;
    return s.length < t.length ? -1 : s.length > t.length ? 1 : 0;
}

value comparison(parser *r, bool live)
{
    value v = terms(r, live, 0);
    // The two-byte operators come first, since take matches prefixes and <= must not be read as <.
    static const char *const operators[] = {"==", "!=", "<=", ">=", "=~", "<", ">"};
    while (!r->failed) {
        int op = 0;
        while (op < 7 && !take(r, operators[op]))
            op++;
        if (op == 7)
            break;
        value w = terms(r, live, 0);
        if (r->failed)
            break;
        // =~ matches the left, as text, against the right as a pattern; this case is taken before
        // holds, so holds[4] is never read.
        if (op == 4) {
            value s = astext(r, v);
            value t = astext(r, w);
            v = number(matches(s.text, s.length, t.text, t.length) ? 1 : 0);
            continue;
        }
        int c = order(r, v, w);
        // Comparisons chain on the result, left to right: 1 < 2 < 3 is (1 < 2) < 3, that is 1 < 3.
        bool holds[] = {c == 0, c != 0, c <= 0, c >= 0, false, c<0, c> 0};
        v = number(holds[op] ? 1 : 0);
    }
    return v;
}

value both(parser *r, bool live)
{
    value v = comparison(r, live);
    while (!r->failed && take(r, "&&")) {
        bool left = truthof(v);
        // The right side is still parsed when the left is false, so faults of form are found. It
        // runs with live false, so unset variables and $(Frame) outside a frame do not fail there.
        bool right = truthof(comparison(r, live && left));
        v = number(left && right ? 1 : 0);
    }
    return v;
}

value either(parser *r, bool live)
{
    value v = both(r, live);
    while (!r->failed && take(r, "||")) {
        bool left = truthof(v);
        // Likewise, the right side of || is not live once the left is true.
        bool right = truthof(both(r, live && !left));
        v = number(left || right ? 1 : 0);
    }
    return v;
}

} // namespace

evaluation evaluate(const char *text, std::size_t length, const expressioncontext &context)
{
    evaluation result{truth::unknown, ""};
    parser r{text, text + length, &context, false, result.why, 0, {}, 0};
    value v = either(&r, true);
    blanks(&r);
    // Anything left after the whole expression, blanks aside, is a failure.
    if (!r.failed && r.p != r.e)
        fail(&r, "what follows is not read: ", r.p, static_cast<std::size_t>(r.e - r.p));
    // A failed evaluation keeps truth::unknown, with why giving the first failure.
    if (!r.failed)
        result.value = truthof(v) ? truth::yes : truth::no;
    return result;
}
