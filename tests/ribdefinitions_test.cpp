// SPDX-License-Identifier: MIT
// What binary RIB defines, kept in a fixed log: every id's definition is
// known, and the strings a scene keeps using stay kept however many others
// it defines.
#include "ribdefinitions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// A log of 4 KiB and 256 slots: small enough to fill in a test.
struct smalldefinitions {
    char log[4096];
    std::uint64_t slots[256];
    ribdefinitions d;
    smalldefinitions()
    {
        startdefinitions(&d, {log, sizeof log, slots, 256});
    }
};

std::string textof(ribdefinitions *d, unsigned id)
{
    keptstring k{};
    return stringtext(d, id, &k) ? std::string(k.text, k.kept) : "<not kept>";
}

void define(ribdefinitions *d, unsigned id, const std::string &text)
{
    definestringtext(d, id, text.data(), text.size(), text.size());
}

TEST(ribdefinitions, keepsWhatIsDefinedAndTheLatestDefinition)
{
    auto s = std::make_unique<smalldefinitions>();
    define(&s->d, 7, "float[6] bound");
    define(&s->d, 300, "a.rib");
    define(&s->d, 7, "bound");
    define(&s->d, 65535, "the last id");
    EXPECT_EQ(textof(&s->d, 7), "bound");
    EXPECT_EQ(textof(&s->d, 65535), "the last id");
    EXPECT_EQ(textof(&s->d, 300), "a.rib");
    EXPECT_TRUE(stringdefined(s->d, 300));
    EXPECT_FALSE(stringdefined(s->d, 301));
    EXPECT_FALSE(stringdefined(s->d, 70000));
}

// Thousands of strings defined after one that is used all along leave it
// kept; one never used again is forgotten, but still known as defined.
TEST(ribdefinitions, aStringInUseOutlivesManyDefinedAfterIt)
{
    auto s = std::make_unique<smalldefinitions>();
    define(&s->d, 1, "float[6] bound");
    define(&s->d, 2, "forgotten");
    for (unsigned id = 10; id < 5000; id++) {
        define(&s->d, id, "archive" + std::to_string(id) + ".rib");
        ASSERT_EQ(textof(&s->d, 1), "float[6] bound") << "after " << id;
        ASSERT_EQ(textof(&s->d, id), "archive" + std::to_string(id) + ".rib");
    }
    EXPECT_EQ(textof(&s->d, 2), "<not kept>");
    EXPECT_TRUE(stringdefined(s->d, 2));
}

TEST(ribdefinitions, aLongStringKeepsItsFirstBytesAndItsLength)
{
    auto s = std::make_unique<smalldefinitions>();
    std::string text(5000, 'x');
    define(&s->d, 3, text);
    keptstring k{};
    ASSERT_TRUE(stringtext(&s->d, 3, &k));
    EXPECT_EQ(k.length, 5000u);
    EXPECT_LT(k.kept, 5000u);
    EXPECT_EQ(std::string(k.text, k.kept), std::string(k.kept, 'x'));
}

TEST(ribdefinitions, requestNamesByCode)
{
    auto s = std::make_unique<smalldefinitions>();
    EXPECT_EQ(requestnamed(s->d, 1), nullptr);
    definerequestname(&s->d, 1, "Procedural", 10, 10);
    ASSERT_NE(requestnamed(s->d, 1), nullptr);
    EXPECT_EQ(std::string(requestnamed(s->d, 1)->text, 10), "Procedural");
}

} // namespace
