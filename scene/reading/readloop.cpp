// SPDX-License-Identifier: MIT
#include "readloop.h"

#include "escaping.h"
#include "sysfile.h"

#include <cstring>
#include <memory>

// The slot count is in elements, not bytes.
readerroom roomof(scenebuffers *b)
{
    return {b->text, sizeof b->text, {b->log, sizeof b->log, b->slots, sizeof b->slots / sizeof b->slots[0]}};
}

void startreading(filereading *f, ribinput *in, const readerroom &room, const readingasks &asks)
{
    f->input = in;
    startreader(&f->reader, in, room, asks.initials);
    f->reader.countlines = asks.lines;
    f->reader.runs = asks.runs;
    startassembler(&f->requests, asks.names, asks.values);
}

// Passes whether a request is being read, so outside one the reader need not hand out every token.
// It stops on end of text, a fault or a consumer that returns false, and returns that last token
// for endtokens and readfault.
ribtoken readtokens(filereading *f, const tokenconsumer &c)
{
    ribtoken t{};
    requeststep step{};
    for (;;) {
        nexttoken(&f->reader, &t, !inrequest(f->requests));
        if (t.kind == tokenkind::endoftext || t.kind == tokenkind::fault)
            return t;
        assemble(&f->requests, t, &step);
        if (!c.token(c.context, t, step, f->requests))
            return t;
    }
}

// Settles a request left open at the end of the text, and hands the consumer the last token with
// that step.
void endtokens(filereading *f, const tokenconsumer &c, const ribtoken &last)
{
    requeststep step{};
    endassembler(&f->requests, &step);
    c.end(c.context, last, step, f->requests);
}

// A reader fault comes first, with the reader's reason at the token's offset; otherwise an input
// failure, with the input's reason at its given offset.
bool readfault(const filereading &f, const ribtoken &last, std::string *why, std::string *at)
{
    if (last.kind != tokenkind::fault && !f.input->failed)
        return false;
    *why = last.kind == tokenkind::fault ? f.reader.why : f.input->why;
    *at = offsetwords(*f.input, last.kind == tokenkind::fault ? last.offset : f.input->given);
    return true;
}

std::string faultwords(const filereading &f, const ribtoken &last)
{
    std::string why;
    std::string at;
    if (!readfault(f, last, &why, &at))
        return "";
    return std::string("cannot read ") + f.input->name + " at " + at + ": " + why;
}

// Standard input gets an empty identity rather than one looked up from a file of that name.
void startfiles(filestack *s, const char *scene)
{
    s->namesused = 0;
    s->depth = 0;
    s->identities[0] = std::strcmp(scene, "standard input") == 0 ? "" : fileidentity(scene);
}

// Names are stored back to back, each ended by a nul, and a name already kept is returned as its
// first copy. With "a.rib" and "b.rib" kept, asking for "b.rib" returns names + 6. When the store
// is full, a fixed text is returned.
const char *keptname(filestack *s, const char *name)
{
    for (std::size_t at = 0; at < s->namesused; at += std::strlen(s->names + at) + 1)
        if (std::strcmp(s->names + at, name) == 0)
            return s->names + at;
    std::size_t n = std::strlen(name) + 1;
    if (s->namesused + n > sizeof s->names)
        return "(a file whose name is not kept)";
    std::memcpy(s->names + s->namesused, name, n);
    s->namesused += n;
    return s->names + s->namesused - n;
}

// Every open level, from 0 to depth, is checked, so a file that includes itself directly or
// through others is refused. depth rises before reading and falls after, so a nested readfile made
// while reading sees this file as open.
fileread readfile(filestack *s, const char *path, const tokenconsumer &c)
{
    fileread r;
    std::string identity = fileidentity(path);
    for (int k = 0; k <= s->depth; k++)
        if (s->identities[k] == identity) {
            r.why = "the file reads itself, which is not followed";
            return r;
        }
    // Its buffers are filled as they are used: nothing to clear first.
    std::unique_ptr<filelevel> level(new filelevel);
    if (!openinput(&level->input, path)) {
        r.why = "cannot read " + jsonescaped(path, std::strlen(path)) + ": " + level->input.why;
        return r;
    }
    r.opened = true;
    startreading(&level->reading, &level->input,
                 {level->text, sizeof level->text, {level->log, sizeof level->log, level->slots, 4096}}, c.asks);
    s->identities[++s->depth] = identity;
    ribtoken last = readtokens(&level->reading, c);
    endtokens(&level->reading, c, last);
    s->depth--;
    r.whole = !readfault(level->reading, last, &r.why, &r.at);
    return r;
}
