// SPDX-License-Identifier: MIT
#include "fixwriter.h"

#include <cstring>

namespace {

// The bound's new values in the held request's bytes: an encoded array's
// floats overwritten, big-endian, four bytes each; encoded numbers become
// six encoded floats (0244); ASCII values their shortest decimals, a blank
// between two. Everything around them is copied as it is.
void putmended(fixer *x, const settledrequest &r, const fixing &fix)
{
    const bound6 &b = fix.bound;
    const char *bytes = x->hold;
    // first and last are offsets into the hold: the bytes before the first value and after the
    // sixth are copied unchanged. For example, holdstart 1000 and bound[0].at 1030 give first 30.
    // settle calls this only after heldbound, so both lie within held.
    std::uint64_t first = r.bound[0].at - x->holdstart;
    std::uint64_t last = r.bound[5].at + r.bound[5].length - x->holdstart;
    // array holds only when all six values are float32 items of one array. encoded holds when any
    // value is not text, so a request mixing text and encoded values is rewritten as six encoded
    // floats.
    bool array = true;
    bool encoded = false;
    for (const boundvalue &v : r.bound) {
        array = array && v.form == valueform::float32;
        encoded = encoded || v.form != valueform::text;
    }
    putsink(x->out, bytes, first);
    if (array || encoded) {
        // Each value is five bytes: the byte 0xA4, then the float's bits, most significant first.
        // The array path writes only the last four.
        char values[6][5];
        for (int k = 0; k < 6; k++) {
            float f = nearestfloat(b.v[k]);
            std::uint32_t bits = 0;
            std::memcpy(&bits, &f, sizeof bits);
            values[k][0] = static_cast<char>(0xA4);
            // Here i = 0 takes bits >> 24, the top byte, and i = 3 takes bits >> 0, the lowest.
            for (int i = 0; i < 4; i++)
                values[k][1 + i] = static_cast<char>(bits >> (24 - 8 * i) & 0xFF);
        }
        if (array) {
            // Six floats of one array: each in its own four bytes.
            for (int k = 0; k < 6; k++) {
                // The bytes between the previous value's end and this value are copied, then the
                // four new bytes. first moves past them, so after the loop only the tail up to
                // held remains; the return skips the general tail write below.
                std::uint64_t at = r.bound[k].at - x->holdstart;
                putsink(x->out, bytes + first, at - first);
                putsink(x->out, values[k] + 1, 4);
                first = at + 4;
            }
            putsink(x->out, bytes + first, x->held - first);
            return;
        }
        // The thirty encoded bytes replace the whole span from first to last, including whatever
        // lay between the old values.
        for (const char *value : values)
            putsink(x->out, value, 5);
    } else {
        for (int k = 0; k < 6; k++) {
            char text[fixtextroom + 1];
            text[0] = ' ';
            // The first value goes without the leading blank. text has one byte more than
            // fixtextroom so that the blank and the longest text both fit.
            std::size_t n = fixtext(text + 1, fix, k);
            putsink(x->out, k == 0 ? text + 1 : text, k == 0 ? n : n + 1);
        }
    }
    putsink(x->out, bytes + last, x->held - last);
}

// Whether the bound's values lie in order among the bytes held.
bool heldbound(const fixer &x, const settledrequest &r)
{
    std::uint64_t at = x.holdstart;
    for (const boundvalue &v : r.bound) {
        // Each value must start at or after the previous one's end and end inside the hold.
        // Otherwise the request goes out unmended, which keeps putmended's offsets ordered and in
        // range.
        if (v.at < at || v.at + v.length > x.holdstart + x.held)
            return false;
        at = v.at + v.length;
    }
    return true;
}

// The request held settles: written mended when its placement says so.
void settle(fixer *x, const settledrequest &r)
{
    if (!x->holding)
        return;
    x->holding = false;
    // A fix applies only if this token's follow step handed out a placement: fixtoken and fixend
    // clear pending before calling the follower. That placement's offset must also be this
    // request's start.
    bool mend = x->pending && x->pendingoffset == r.start && x->pendingfix.mended && r.valued && heldbound(*x, r);
    if (mend) {
        putmended(x, r, x->pendingfix);
        x->filemended++;
    } else {
        putsink(x->out, x->hold, x->held);
    }
    x->held = 0;
}

// Bytes of the text: held while a request is, else written.
void keep(fixer *x, const char *bytes, std::size_t length)
{
    if (!x->holding) {
        putsink(x->out, bytes, length);
        return;
    }
    // The test is written as a subtraction so that it cannot overflow, since held never exceeds
    // fixholdroom. Once the hold is abandoned, overlong tells fixplaced that the request's bytes
    // are already out.
    if (length > fixholdroom - x->held) {
        putsink(x->out, x->hold, x->held);
        putsink(x->out, bytes, length);
        x->holding = false;
        x->overlong = true;
        x->held = 0;
        return;
    }
    std::memcpy(x->hold + x->held, bytes, length);
    x->held += length;
}

bool fixtoken(void *context, const ribtoken &t, const requeststep &step, const assembler &a)
{
    auto *x = static_cast<fixer *>(context);
    x->pending = false;
    // Order matters. The follower runs first so that fixplaced can set pending; settle then uses
    // it. A new hold starts only afterwards, so a token that both ends one request and begins
    // another is kept in the new hold.
    bool go = x->follow.token(x->follow.context, t, step, a);
    if (step.settled)
        settle(x, settledof(a));
    if (step.held) {
        x->holding = true;
        x->overlong = false;
        x->holdstart = t.offset;
        x->held = 0;
    }
    keep(x, t.bytes, t.length);
    return go;
}

void fixend(void *context, const ribtoken &t, const requeststep &step, const assembler &a)
{
    auto *x = static_cast<fixer *>(context);
    x->pending = false;
    x->follow.end(x->follow.context, t, step, a);
    if (step.settled)
        settle(x, settledof(a));
    // A request cut off by the text's end, held still, goes out as it is.
    if (x->holding)
        putsink(x->out, x->hold, x->held);
    x->holding = false;
    x->held = 0;
}

void sayleft(fixer *x, const placement &p, const fixing &f)
{
    // Every reason is counted, but only these three also print a note.
    x->left[static_cast<int>(f.why)]++;
    const char *why =
        f.why == leftreason::elsewhere     ? "it stands in a file read in place: that file needs its own --fix"
        : f.why == leftreason::toolong     ? "its request is longer than 1 MiB, which is not held: its bound is left"
        : f.why == leftreason::beyondfloat ? "its geometry reaches past the 32-bit floats: its bound is left"
                                           : nullptr;
    if (why != nullptr)
        checknote(x->check, p.file, p.line, why);
}

void fixplaced(void *context, const placement &p, const judgement &j)
{
    auto *x = static_cast<fixer *>(context);
    fixing f = fixof(p, j, x->mode);
    x->last = f;
    // A replay's procedural is mended where its bytes stand, once.
    if (p.sitecount > 0)
        return;
    // Inside a file read in place, the bytes are not in this output, so nothing is mended. The
    // check sees the placement as declared, and a fix that would apply is counted as elsewhere.
    if (x->state->files.depth > 0) {
        x->last.mended = false;
        checkplacement(x->check, p, j);
        if (f.mended) {
            f.why = leftreason::elsewhere;
            sayleft(x, p, f);
        } else if (f.left) {
            sayleft(x, p, f);
        }
        return;
    }
    // The request outgrew the hold and its bytes are already written, so its fix becomes a left
    // bound with reason toolong.
    if (f.mended && x->overlong) {
        f = fixing{};
        f.left = true;
        f.why = leftreason::toolong;
        x->last.mended = false;
    }
    // pending is recorded even for an unmended fix, and settle then writes the request as it is.
    x->pending = true;
    x->pendingoffset = p.offset;
    x->pendingfix = f;
    if (!f.mended) {
        checkplacement(x->check, p, j);
        if (f.left)
            sayleft(x, p, f);
        return;
    }
    x->mended[static_cast<int>(f.what)]++;
    std::fprintf(x->check->out, "%s: %s: bound %s -> %s\n", diagnosticsubject(p).c_str(),
                 verdictnames[static_cast<int>(f.what)], boundwords(p.bound).c_str(), fixwords(f).c_str());
    // The verdicts that the check of the mended scene gives.
    placement mended = p;
    // The check judges the placement with its new bound, so its tally describes the scene as
    // written.
    mended.bound = f.bound;
    judgement k{};
    judge(mended, &k);
    checkplacement(x->check, mended, k);
}

void fixnoted(void *context, const char *file, std::uint64_t line, const std::string &text)
{
    checknote(static_cast<fixer *>(context)->check, file, line, text);
}

// The scene's own file, read for --fix.
struct fixfile {
    filereading reading;
    scenebuffers buffers;
};

// One reading and its buffers at namespace scope, reused by each fixscene call.
fixfile fixed;

} // namespace

void startfixer(fixer *x, fixmode mode, follower *state, checker *check)
{
    x->mode = mode;
    x->state = state;
    x->check = check;
    // The follower's recorded placements reach fixplaced with this fixer as context; fixconsumer
    // adds fixnoted for notes.
    state->recorded = {fixplaced, nullptr, nullptr, nullptr, x};
}

placementconsumer fixconsumer(fixer *x)
{
    return {fixplaced, nullptr, nullptr, fixnoted, x};
}

bool fixscene(fixer *x, ribinput *in, fixsink *out, std::string *why)
{
    x->out = out;
    x->follow = followtokens(x->state);
    x->holding = false;
    x->overlong = false;
    x->held = 0;
    x->filemended = 0;
    // The follower's asks are passed on, so the reading asks for what the follower needs.
    tokenconsumer c{fixtoken, fixend, x, x->follow.asks};
    startreading(&fixed.reading, in, roomof(&fixed.buffers), c.asks);
    ribtoken last = readtokens(&fixed.reading, c);
    endtokens(&fixed.reading, c, last);
    *why = faultwords(fixed.reading, last);
    // Success means faultwords found nothing to say about the reading's end.
    return why->empty();
}

std::string fixsummary(const fixer &x)
{
    long mended = 0;
    std::string kinds;
    for (int v = 0; v < verdicts; v++)
        if (x.mended[v] > 0) {
            mended += x.mended[v];
            kinds += (kinds.empty() ? " (" : ", ") + std::to_string(x.mended[v]) + " " + verdictnames[v];
        }
    long left = 0;
    std::string reasons;
    for (int k = 0; k < leftreasons; k++)
        if (x.left[k] > 0) {
            left += x.left[k];
            reasons += (reasons.empty() ? " (" : ", ") + std::to_string(x.left[k]) + " " + leftreasonwords[k];
        }
    return std::to_string(mended) + (mended == 1 ? " bound" : " bounds") + " mended" +
           (kinds.empty() ? "" : kinds + ")") + ", " + std::to_string(left) + " left" +
           (reasons.empty() ? "" : reasons + ")");
}
