// SPDX-License-Identifier: MIT
// The boxing run: a scene's text flows one way, from the reader through
// the assembler and the queue to the output, through the one read loop
// with the queue as its consumer.
#ifndef PROCBOX_SCENE_BOXSCENE_H
#define PROCBOX_SCENE_BOXSCENE_H

#include "queue.h"
#include "readloop.h"
#include "ribinput.h"
#include "transport.h"

#include <string>

enum class sceneend {
    copied,     // the whole scene is written
    faulted,    // the run stopped: why says why
    outputgone, // the reader of the output went away
};

// Copies the scene's text from in to the file descriptor out, with
// procbox's reply in place of each Procedural request, and each
// Procedural2 request with a bound, that procbox can box; counts says what
// became of them. procbox has been started and has greeted; it is ended
// here. Whatever happens, everything before the point where the run
// stopped is written. With also, another consumer takes each token first,
// as the follower of the scene's state does for --report and --preview.
sceneend boxscene(ribinput *in, procboxchild *procbox, int out, scenecounts *counts, std::string *why,
                  const tokenconsumer *also = nullptr);

// The line that tells how many requests were boxed and why the others
// were not.
std::string summary(const scenecounts &counts);

#endif
