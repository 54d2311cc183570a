// SPDX-License-Identifier: MIT
// The report: one JSON object a line for each procedural, in the order the
// renderer meets it, written as it comes.
#ifndef PROCBOX_SCENE_REPORT_H
#define PROCBOX_SCENE_REPORT_H

#include "fixvalues.h"
#include "follow.h"
#include "placement.h"
#include "textout.h"

#include <cstdio>
#include <string>

struct report {
    std::FILE *file = nullptr;
    const fixing *fix = nullptr; // with --fix: the bound written, in each line
    textout out;
    bool failed = false;
    std::string why;
};

// Starts a report in a new file at path; false, with why, when it cannot
// be made.
bool openreport(report *r, const char *path);

// Writes the line of a placed procedural.
void reportplacement(report *r, const placement &p, const judgement &j);

// What the follower hands the report: each placement.
placementconsumer reportconsumer(report *r);

// Ends the report; false, with why, when a write failed.
bool closereport(report *r);

#endif
