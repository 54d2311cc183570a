// SPDX-License-Identifier: MIT
#include "conditions.h"

bool skipping(const conditions &c)
{
    // Only the innermost level decides, since beginif makes a level done whenever the one around
    // it is skipped.
    return c.depth > 0 && c.levels[c.depth - 1] != branch::taken;
}

bool testcounts(const conditions &c, bool elseif)
{
    if (c.beyond > 0)
        return false;
    if (!elseif)
        return !skipping(c);
    // An ElseIf's test counts only while its block is still waiting, so it is not evaluated after
    // a kept branch or inside a skipped block.
    return c.depth > 0 && c.levels[c.depth - 1] == branch::waiting;
}

bool beginif(conditions *c, bool test)
{
    if (c->depth == conditionroom || c->beyond > 0) {
        c->beyond++;
        return false;
    }
    bool skipped = skipping(*c);
    c->levels[c->depth++] = skipped ? branch::done : test ? branch::taken : branch::waiting;
    return true;
}

bool elsebranch(conditions *c, bool elseif, bool test)
{
    if (c->beyond > 0)
        return true;
    if (c->depth == 0)
        return false;
    branch *b = &c->levels[c->depth - 1];
    // Once a branch was kept, the block keeps nothing more. A waiting block is taken by Else or by
    // an ElseIf whose test holds.
    if (*b == branch::taken)
        *b = branch::done;
    else if (*b == branch::waiting && (!elseif || test))
        *b = branch::taken;
    return true;
}

bool endif(conditions *c)
{
    if (c->beyond > 0) {
        c->beyond--;
        return true;
    }
    if (c->depth == 0)
        return false;
    c->depth--;
    return true;
}
