// SPDX-License-Identifier: MIT
// What procbox-scene's property test and its fuzzer share: a stand-in for
// procbox that keeps each request, as procbox does with replace 0, and the
// check that with the boxes cut out the output is the text.
#ifndef PROCBOX_TESTS_SCENECHECK_H
#define PROCBOX_TESTS_SCENECHECK_H

#include "boxscene.h"
#include "exchange.h"
#include "ribinput.h"
#include "transport_standin.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>

// The stand-in's box.
inline const char standinmark[] = "\x01mark\x01";

struct standinstate {
    std::mt19937 rng;
    std::string partial; // a line not yet sent whole
    bool wrongline;      // a line that procbox-scene should never send came
};

// Answers each whole line, by the draw of the state's generator, with the
// line and a mark in place of a box, with nothing, or with the line alone,
// in plain or CR LF line ends.
inline std::string standinanswers(const char *bytes, std::size_t size, void *state)
{
    auto *s = static_cast<standinstate *>(state);
    std::string answers;
    s->partial.append(bytes, size);
    for (std::size_t feed; (feed = s->partial.find('\n')) != std::string::npos;) {
        std::string line = s->partial.substr(0, feed);
        s->partial.erase(0, feed + 1);
        if (line.rfind("Procedural \"\" [] [", 0) != 0 || line.find('\0') != std::string::npos ||
            line.find('\xFF') != std::string::npos || line.size() + 1 > 999999)
            s->wrongline = true;
        std::string end = s->rng() % 4 == 0 ? "\r\n" : "\n";
        switch (s->rng() % 3) {
        case 0:
            answers += line + end + standinmark + end;
            break;
        case 1:
            break;
        default:
            answers += line + end;
            break;
        }
        answers += '\xFF';
    }
    return answers;
}

struct sceneresult {
    std::string out;
    sceneend end;
    std::string why;
    scenecounts counts;
};

// procbox-scene's output for the text in the file in, read at most piece
// bytes at a time, written through the file out, which starts empty; also
// takes each token too, when given.
inline sceneresult boxfile(std::FILE *in, std::FILE *out, procboxchild *procbox, std::size_t piece,
                           const tokenconsumer *also = nullptr)
{
    sceneresult r;
    std::rewind(in);
    std::rewind(out);
    std::unique_ptr<ribinput> input(new ribinput);
    openinputfd(input.get(), fileno(in), "text");
    input->most = piece;
    r.end = boxscene(input.get(), procbox, fileno(out), &r.counts, &r.why, also);
    std::rewind(out);
    char buffer[1 << 16];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
        r.out.append(buffer, n);
    return r;
}

// Where the text stops being read: its end, or the byte of binary RIB that
// cannot be read, which the run reports; npos for any other end.
inline std::size_t textend(const std::string &text, const sceneresult &r)
{
    if (r.end == sceneend::copied)
        return text.size();
    const char *at = " at byte offset ";
    std::size_t found = r.why.find(at);
    if (r.end != sceneend::faulted || r.why.rfind("cannot read text at", 0) != 0 || found == std::string::npos)
        return std::string::npos;
    return std::stoul(r.why.substr(found + std::strlen(at)));
}

// The line end that procbox-scene gives the boxes of a text: CR LF when its
// first line, looked for within the first 128 KiB, ends so.
inline std::string lineendof(const std::string &text)
{
    std::size_t feed = text.find('\n');
    return feed != std::string::npos && feed > 0 && feed < (128 << 10) && text[feed - 1] == '\r' ? "\r\n" : "\n";
}

// out with every box cut out, each known by its first and last text, and
// with the line end that the box put before itself; and with the line end
// after it that the box kept as its own, where the text does not go on
// with the same bytes. lineend is the boxes' own.
inline std::string cutboxes(const std::string &out, const std::string &text, const std::string &first,
                            const std::string &last, const std::string &lineend)
{
    std::string kept;
    std::size_t pos = 0;
    for (;;) {
        std::size_t box = out.find(first, pos);
        if (box == std::string::npos)
            break;
        std::size_t start = box;
        if (start >= pos + lineend.size() && out.compare(start - lineend.size(), lineend.size(), lineend) == 0)
            start -= lineend.size();
        kept += out.substr(pos, start - pos);
        std::size_t end = out.find(last, box);
        if (end == std::string::npos)
            return kept + "<a box without its end>";
        pos = end + last.size();
        if (out.compare(pos, lineend.size(), lineend) == 0 && text.compare(kept.size(), lineend.size(), lineend) != 0)
            pos += lineend.size();
    }
    return kept + out.substr(pos);
}

// How many times a text stands in out.
inline std::size_t occurrences(const std::string &out, const std::string &text)
{
    std::size_t count = 0;
    for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + text.size()))
        count++;
    return count;
}

#endif
