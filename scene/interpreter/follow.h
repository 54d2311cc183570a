// SPDX-License-Identifier: MIT
// The follower of a scene: the interpreter that runs each request the
// state follows as the renderer meets it. It runs requests through the
// state's core, records objects and inline archives and replays them,
// reads the files that ReadArchive names through the one read loop, and
// places each procedural: its placement, with what measuring its archive
// found and the verdicts on it, and each frame, go to the consumers that
// main.cpp registers (the report, the pictures, the check), which it knows
// only as function pointers.
#ifndef PROCBOX_SCENE_FOLLOW_H
#define PROCBOX_SCENE_FOLLOW_H

#include "placement.h"
#include "readloop.h"
#include "state.h"

#include <cstddef>
#include <cstdint>
#include <string>

// What takes each placement and each frame: a writer of the run.
struct placementconsumer {
    // A procedural placed, and the verdicts on it.
    void (*placed)(void *context, const placement &p, const judgement &j);
    // A frame of that number begins, and ends (or the text ends within
    // it); nullptr: frames are nothing to it.
    void (*framebegins)(void *context, double frame);
    void (*frameends)(void *context);
    // A note under a placement's diagnostic, at FILE:LINE; nullptr: the
    // consumer writes none, and notes are warnings unless another does.
    void (*note)(void *context, const char *file, std::uint64_t line, const std::string &text);
    void *context;
};

// What measures the archive that a procedural names, for --check: the
// measure of the archive name (length bytes) named in namingfile, under
// the scene's search path, which lasts until the next call.
struct archivemeasurer {
    const archivemeasure &(*measure)(void *context, const char *name, std::size_t length, const char *searchpath,
                                     const char *namingfile);
    void *context;
};

constexpr int consumerroom = 4;
constexpr int replayroom = 64;         // replays within replays
constexpr long replaybudget = 1000000; // requests replayed in the run

struct follower {
    // Set once for the run, before the first scene.
    const char *searchfolder = nullptr; // where files are looked for, before the current folder
    bool quiet = false;                 // no warnings
    placementconsumer consumers[consumerroom];
    int consumercount = 0;
    archivemeasurer measurer{}; // measure is nullptr without --check
    // With --fix, what takes each procedural recorded into an object or
    // inline archive, judged once where its bytes stand: its bound's fix
    // depends on its archive alone, not on where a replay draws it.
    placementconsumer recorded{};

    scenestate state;
    request current; // the request being read or replayed
    filestack files; // the scene's file and those read in place

    // The object or inline archive being recorded: -1 none, -2 one that
    // cannot be, whose requests are not followed.
    int recording = -1;
    int recordingdepth = 0; // blocks opened within the recording
    int replays = 0;
    int replaying[replayroom];
    replaysite sites[replayroom]; // where each was replayed from
    long replayed = 0;            // in the run, over all its scenes: a run takes a follower of its own
    bool replaywarned = false;

    // A file's name with its variables substituted, and why an archive
    // has none.
    char resolved[4096];
    char nowhere[320];

    verdicttally tally; // of the scene's procedurals
};

// Registers a consumer of placements and frames; false past consumerroom.
bool addconsumer(follower *f, const placementconsumer &c);

// Starts following a scene whose text comes from the file of that name.
void startfollowing(follower *f, const char *file);

// What the read loop hands the scene's tokens to.
tokenconsumer followtokens(follower *f);

// The scene's text has ended: a frame left open ends with it.
void endfollowing(follower *f);

// Follows the scene whose text in holds, for --check, with no box made:
// false, with why, when it cannot be read to its end.
bool followscene(follower *f, ribinput *in, std::string *why);

#endif
