// SPDX-License-Identifier: MIT
// Reading a member of a zip file as a stream: zip files written by the
// tests' own writer, each row a member with the bytes it must give, read in
// pieces of a row's size, and the fault that must follow them; and the
// members and files that must be refused, with the reason.
#include "casename.h"
#include "zipmember.h"
#include "zipwriter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace zipwrite;

const std::string scenetext = "WorldBegin\nSphere 1 -1 1 360\nWorldEnd\n";

// A scene of point data, random enough that deflate shrinks it only a
// few times: many times the reader's buffers, packed or not.
std::string pointscene(std::size_t size)
{
    std::minstd_rand random(20);
    std::string text;
    while (text.size() < size)
        text += "Points \"P\" [" + std::to_string(random() % 100000) + " " + std::to_string(random() % 1000) + " -" +
                std::to_string(random()) + "]\n";
    return text;
}

const std::string big = pointscene(5 << 20);

std::string allbytes()
{
    std::string bytes;
    for (int k = 0; k < 512; k++)
        bytes += static_cast<char>(k & 0xFF);
    return bytes;
}

const std::string everybyte = allbytes();

// Where a member's data starts when it is the first in its file: after
// the 30 bytes of the local header and its name.
std::uint64_t firstdata(const std::string &name)
{
    return 30 + name.size();
}

// The message for a member whose bytes give another CRC-32 than its
// directory's, the recorded one being the true one with flip turned over.
std::string crcfault(const std::string &data, std::uint32_t flip)
{
    char text[200];
    std::snprintf(text, sizeof text, "its CRC-32 is %08" PRIx32 ", not the %08" PRIx32 " its directory records",
                  crc(data), crc(data) ^ flip);
    return text;
}

member withdescriptor(member m)
{
    m.descriptor = true;
    return m;
}

member withzip64(member m)
{
    m.zip64 = true;
    return m;
}

member withmethod(member m, unsigned method)
{
    m.method = method;
    return m;
}

member withflags(member m, unsigned flags)
{
    m.flags = flags;
    return m;
}

// A block of an extra field: its tag, its length and its data.
std::string extrablock(int tag, const std::string &data)
{
    return le(static_cast<std::uint64_t>(tag), 2) + le(data.size(), 2) + data;
}

member withlocal(member m, const std::string &name, const std::string &extra)
{
    m.localname = name;
    m.localextra = extra;
    return m;
}

// A comment as long as one can be, with the end record's signature in it.
std::string longestcomment()
{
    std::string comment;
    while (comment.size() < 0xFFFF)
        comment += "PK\x05\x06 comment ";
    return comment.substr(0, 0xFFFF);
}

// bytes with those from at on replaced by patch.
std::string patched(std::string bytes, std::size_t at, const std::string &patch)
{
    return bytes.replace(at, patch.size(), patch);
}

// The zip file of a row is made only when its test runs: the large
// members take a while to deflate, and each test runs in a process of its
// own. The bytes it must give are a view of text that stays.
struct readcase {
    const char *name;
    std::string (*zip)();
    const char *member;
    std::size_t piece;     // the most bytes asked for at once
    std::string_view want; // the member's bytes, up to its end or its fault
    std::string fault;     // why reading fails after want; empty when it ends well
    std::uint64_t cut = 0; // when not 0, the file is cut to this size once the member is open
};

const std::string_view bigstart = std::string_view(big).substr(0, 300000);

const readcase reads[] = {
    {"stored", [] { return zipfile({stored("a.rib", scenetext)}); }, "a.rib", 4096, scenetext, ""},
    {"deflated", [] { return zipfile({deflated("a.rib", scenetext)}); }, "a.rib", 4096, scenetext, ""},
    {"one among three",
     [] {
         return zipfile({deflated("a.rib", "a"), stored("rib/b.rib", scenetext), deflated("c.rib", "c")});
     },
     "rib/b.rib", 4096, scenetext, ""},
    {"the last of three",
     [] {
         return zipfile({deflated("a.rib", "a"), stored("b.rib", "b"), deflated("c.rib", scenetext)});
     },
     "c.rib", 4096, scenetext, ""},
    {"every byte value stored", [] { return zipfile({stored("a.bin", everybyte)}); }, "a.bin", 4096, everybyte, ""},
    {"every byte value deflated", [] { return zipfile({deflated("a.bin", everybyte)}); }, "a.bin", 4096, everybyte, ""},
    {"empty stored", [] { return zipfile({stored("a.rib", "")}); }, "a.rib", 4096, "", ""},
    {"empty deflated", [] { return zipfile({deflated("a.rib", "")}); }, "a.rib", 4096, "", ""},
    {"deflated, data descriptor", [] { return zipfile({withdescriptor(deflated("a.rib", scenetext))}); }, "a.rib", 4096,
     scenetext, ""},
    {"stored, data descriptor", [] { return zipfile({withdescriptor(stored("a.rib", scenetext))}); }, "a.rib", 4096,
     scenetext, ""},
    {"local name and extra apart",
     [] {
         return zipfile(
             {withlocal(deflated("a.rib", "a"), "x", extrablock(0x5455, "\1" + le(0, 8))),
              withlocal(deflated("b.rib", scenetext), "longer/name/b.rib", extrablock(0x7075, std::string(300, 'e')))});
     },
     "b.rib", 4096, scenetext, ""},
    {"zip64 records",
     [] {
         return zipfile({withzip64(deflated("a.rib", "a")), withzip64(stored("b.rib", scenetext))}, "", true);
     },
     "b.rib", 4096, scenetext, ""},
    {"zip64 deflated", [] { return zipfile({withzip64(deflated("a.rib", scenetext))}, "", true); }, "a.rib", 4096,
     scenetext, ""},
    {"a comment", [] { return zipfile({deflated("a.rib", scenetext)}, "made by hand"); }, "a.rib", 4096, scenetext, ""},
    {"the longest comment", [] { return zipfile({deflated("a.rib", scenetext)}, longestcomment()); }, "a.rib", 4096,
     scenetext, ""},
    {"bytes after the end record", [] { return zipfile({deflated("a.rib", scenetext)}) + "trailing"; }, "a.rib", 4096,
     scenetext, ""},
    {"dot slash is part of a name",
     [] {
         return zipfile({stored("a.rib", "a"), stored("./a.rib", scenetext)});
     },
     "./a.rib", 4096, scenetext, ""},
    {"large deflated", [] { return zipfile({deflated("big.rib", big)}); }, "big.rib", 1 << 16, big, ""},
    {"large stored", [] { return zipfile({stored("big.rib", big)}); }, "big.rib", 1 << 16, big, ""},
    {"large deflated, odd pieces", [] { return zipfile({deflated("big.rib", big)}); }, "big.rib", 100003, big, ""},
    {"large stored in odd pieces", [] { return zipfile({stored("big.rib", big)}); }, "big.rib", 4099, big, ""},
    {"deflated a byte at a time", [] { return zipfile({deflated("a.rib", std::string(bigstart))}); }, "a.rib", 1,
     bigstart, ""},
    {"stored a byte at a time", [] { return zipfile({stored("a.rib", scenetext)}); }, "a.rib", 1, scenetext, ""},
    {"deflated in pieces of 7", [] { return zipfile({deflated("a.rib", std::string(bigstart))}); }, "a.rib", 7,
     bigstart, ""},
    {"damaged deflate data",
     [] { return zipfile({packedas(deflated("a.rib", scenetext), storedblock("WorldBegin\n", false) + "\x07")}); },
     "a.rib", 4096, "WorldBegin\n", "its deflate data is damaged (invalid block type)"},
    {"no last deflate block",
     [] { return zipfile({packedas(deflated("a.rib", scenetext), storedblock("WorldBegin\n", false))}); }, "a.rib",
     4096, "WorldBegin\n", "its deflate data is damaged (it ends before its last block)"},
    {"more bytes than recorded", [] { return zipfile({packedas(deflated("a.rib", "World"), rawdeflate(scenetext))}); },
     "a.rib", 4096, scenetext, "it holds 38 bytes, not the 5 its directory records"},
    {"CRC-32 mismatch, deflated", [] { return zipfile({withcrcflip(deflated("big.rib", big), 1)}); }, "big.rib",
     1 << 16, big, crcfault(big, 1)},
    {"CRC-32 mismatch, stored", [] { return zipfile({withcrcflip(stored("a.rib", scenetext), 0x80000000)}); }, "a.rib",
     7, scenetext, crcfault(scenetext, 0x80000000)},
    {"cut short in stored data", [] { return zipfile({stored("a.rib", scenetext)}); }, "a.rib", 4096,
     std::string_view(scenetext).substr(0, 10), "the zip file is cut short", firstdata("a.rib") + 10},
    // The deflate data is one stored block, whose bytes zlib hands out as
    // they come: its header is 5 bytes.
    {"cut short in deflate data",
     [] { return zipfile({packedas(deflated("a.rib", scenetext), storedblock(scenetext, true))}); }, "a.rib", 4096,
     std::string_view(scenetext).substr(0, 10), "the zip file is cut short", firstdata("a.rib") + 5 + 10},
};

// Whether got is want, and where they part when not: the members are
// megabytes, too many to show.
testing::AssertionResult samebytes(std::string_view got, std::string_view want)
{
    if (got == want)
        return testing::AssertionSuccess();
    std::size_t k = 0;
    while (k < got.size() && k < want.size() && got[k] == want[k])
        k++;
    return testing::AssertionFailure() << got.size() << " bytes where " << want.size()
                                       << " are wanted, apart from byte " << k;
}

// A file of the test's own, written with bytes after a hole of start
// bytes; removed when it ends.
struct testfile {
    std::string path;

    explicit testfile(const std::string &bytes, std::uint64_t start = 0)
        : path(testing::TempDir() + "zipmember-" + std::to_string(getpid()) + ".zip")
    {
        // Another zip file under the same name: for the index, another run.
        forgetzipdirectories();
        std::ofstream file(path, std::ios::binary);
        file.seekp(static_cast<std::streamoff>(start));
        file << bytes;
    }
    testfile(const testfile &) = delete;
    testfile &operator=(const testfile &) = delete;
    ~testfile()
    {
        std::remove(path.c_str());
    }
};

// Reads what is left of the member in pieces of at most piece bytes.
std::string readrest(zipmember *z, std::size_t piece)
{
    std::string got;
    std::vector<char> buffer(piece);
    for (std::size_t n; (n = readzipmember(z, buffer.data(), piece)) > 0;) {
        EXPECT_LE(n, piece);
        got.append(buffer.data(), n);
    }
    return got;
}

class zipread : public testing::TestWithParam<readcase> {};

TEST_P(zipread, reads)
{
    const readcase &c = GetParam();
    testfile file(c.zip());
    auto z = std::make_unique<zipmember>();
    char why[256] = "";
    ASSERT_TRUE(openzipmember(z.get(), file.path.c_str(), c.member, why, sizeof why)) << why;
    if (c.cut > 0)
        std::filesystem::resize_file(file.path, c.cut);
    EXPECT_TRUE(samebytes(readrest(z.get(), c.piece), c.want));
    EXPECT_EQ(z->failed, !c.fault.empty());
    EXPECT_EQ(z->why, c.fault);
    char more[16];
    EXPECT_EQ(readzipmember(z.get(), more, sizeof more), 0U) << "the member stays ended";
}

INSTANTIATE_TEST_SUITE_P(zip, zipread, testing::ValuesIn(reads), casename());

struct refusecase {
    const char *name;
    std::string zip;
    const char *member;
    const char *why;
};

const std::string onetwo = zipfile({deflated("a.rib", "a"), stored("b.rib", "b")});

const refusecase refusals[] = {
    {"no such member", onetwo, "c.rib", "no member named c.rib"},
    {"a name's beginning", zipfile({stored("a.rib.gz", "a")}), "a.rib", "no member named a.rib"},
    {"a name and more", zipfile({stored("a.rib", "a")}), "a.rib.gz", "no member named a.rib.gz"},
    {"another case", zipfile({stored("a.rib", "a")}), "A.rib", "no member named A.rib"},
    {"dot slash before the name", zipfile({stored("./a.rib", "a")}), "a.rib", "no member named a.rib"},
    {"slash before the name", zipfile({stored("/a.rib", "a")}), "a.rib", "no member named a.rib"},
    {"no members", zipfile({}), "a.rib", "no member named a.rib"},
    {"text", scenetext, "a.rib", "not a zip file"},
    {"an empty file", "", "a.rib", "not a zip file"},
    {"cut before its end record", onetwo.substr(0, onetwo.size() - 1), "a.rib", "not a zip file"},
    {"method 12", zipfile({withmethod(stored("a.rib", "a"), 12)}), "a.rib",
     "member a.rib is compressed with method 12, not stored or deflated"},
    {"encrypted", zipfile({withflags(deflated("a.rib", "a"), 1)}), "a.rib", "member a.rib is encrypted"},
    {"stored with two sizes", zipfile({packedas(stored("a.rib", "abc"), "abcd")}), "a.rib",
     "member a.rib is damaged (stored, but its two sizes differ)"},
    // The end record is the last 22 bytes; the directory's offset is
    // its bytes 16 to 19.
    {"directory outside the file", patched(onetwo, onetwo.size() - 22 + 16, le(0x7FFFFFF0, 4)), "b.rib",
     "its central directory is damaged (it lies outside the file)"},
    {"directory signature broken", patched(onetwo, onetwo.find("PK\1\2"), "XK"), "b.rib",
     "its central directory is damaged"},
    {"no local header", patched(onetwo, onetwo.find("PK\3\4"), "XK"), "a.rib",
     "its central directory is damaged (it points to no local header)"},
};

class zipopen : public testing::TestWithParam<refusecase> {};

TEST_P(zipopen, refuses)
{
    const refusecase &c = GetParam();
    testfile file(c.zip);
    auto z = std::make_unique<zipmember>();
    char why[256] = "";
    EXPECT_FALSE(openzipmember(z.get(), file.path.c_str(), c.member, why, sizeof why));
    EXPECT_STREQ(why, c.why);
    char buffer[16];
    EXPECT_EQ(readzipmember(z.get(), buffer, sizeof buffer), 0U);
    EXPECT_TRUE(z->failed);
}

INSTANTIATE_TEST_SUITE_P(zip, zipopen, testing::ValuesIn(refusals), casename());

TEST(zipmember, missingFileGivesTheSystemsReason)
{
    auto z = std::make_unique<zipmember>();
    char why[256] = "";
    std::string path = testing::TempDir() + "zipmember-none/a.zip";
    EXPECT_FALSE(openzipmember(z.get(), path.c_str(), "a.rib", why, sizeof why));
    EXPECT_STREQ(why, std::strerror(ENOENT));
}

// Offsets past 4 GiB are read as zip64 records give them: the zip file
// stands after a hole of 5 GiB, which takes no room on the disk.
TEST(zipmember, readsAMemberPastFourGibibytes)
{
    std::uint64_t start = std::uint64_t{5} << 30;
    testfile file(zipfile({withzip64(deflated("a.rib", "a")), withzip64(stored("b.rib", scenetext))}, "", true, start),
                  start);
    auto z = std::make_unique<zipmember>();
    char why[256] = "";
    ASSERT_TRUE(openzipmember(z.get(), file.path.c_str(), "b.rib", why, sizeof why)) << why;
    EXPECT_EQ(readrest(z.get(), 4096), scenetext);
    EXPECT_FALSE(z->failed) << z->why;
}

// Every member of a zip file of thousands is found through the index of
// its directory, two of them with names of one CRC-32, the index's hash;
// and a name that is not there is not.
TEST(zipmember, findsEachOfManyMembers)
{
    const std::string twins[2] = {"m29685295.rib", "m32060020.rib"};
    ASSERT_EQ(crc(twins[0]), crc(twins[1]));
    std::vector<member> members;
    for (int k = 0; k < 3000; k++)
        members.push_back(stored("rib/m" + std::to_string(k) + ".rib", "member " + std::to_string(k)));
    members.push_back(stored(twins[0], "the first twin"));
    members.push_back(deflated(twins[1], "the second twin"));
    testfile file(zipfile(members));
    auto z = std::make_unique<zipmember>();
    char why[256] = "";
    // From the last to the first: a walk finds the first ones first.
    for (auto m = members.rbegin(); m != members.rend(); m++) {
        ASSERT_TRUE(openzipmember(z.get(), file.path.c_str(), m->name.c_str(), why, sizeof why)) << m->name << why;
        EXPECT_EQ(readrest(z.get(), 4096), m->data) << m->name;
    }
    EXPECT_FALSE(openzipmember(z.get(), file.path.c_str(), "rib/m3000.rib", why, sizeof why));
    EXPECT_STREQ(why, "no member named rib/m3000.rib");
    EXPECT_EQ(unindexedzip(), nullptr);
}

// The members of a zip file with more than the index holds are found by
// walking its directory, and the zip file is named once as walked.
TEST(zipmember, findsTheMembersOfAZipTooLargeToIndex)
{
    std::vector<member> members;
    for (int k = 0; k < 70000; k++)
        members.push_back(stored("m" + std::to_string(k), std::to_string(k)));
    testfile file(zipfile(members, "", true));
    auto z = std::make_unique<zipmember>();
    char why[256] = "";
    for (const char *name : {"m69999", "m0", "m35000"}) {
        ASSERT_TRUE(openzipmember(z.get(), file.path.c_str(), name, why, sizeof why)) << name << why;
        EXPECT_EQ(readrest(z.get(), 4096), std::string(name + 1));
    }
    ASSERT_NE(unindexedzip(), nullptr);
    EXPECT_EQ(unindexedzip(), file.path);
}

// A caller keeps one zipmember for every archive it reads, one after the
// other, whatever became of the one before.
TEST(zipmember, readsOneMemberAfterAnother)
{
    testfile file(zipfile({deflated("a.rib", big), stored("b.rib", scenetext), deflated("c.rib", scenetext)}));
    auto z = std::make_unique<zipmember>();
    char why[256] = "";
    char piece[1000];
    ASSERT_TRUE(openzipmember(z.get(), file.path.c_str(), "a.rib", why, sizeof why)) << why;
    EXPECT_EQ(readzipmember(z.get(), piece, sizeof piece), sizeof piece);
    ASSERT_TRUE(openzipmember(z.get(), file.path.c_str(), "b.rib", why, sizeof why)) << why;
    EXPECT_EQ(readrest(z.get(), 4096), scenetext);
    EXPECT_FALSE(openzipmember(z.get(), file.path.c_str(), "d.rib", why, sizeof why));
    EXPECT_EQ(readzipmember(z.get(), piece, sizeof piece), 0U);
    ASSERT_TRUE(openzipmember(z.get(), file.path.c_str(), "c.rib", why, sizeof why)) << why;
    EXPECT_EQ(readrest(z.get(), 4096), scenetext);
    EXPECT_FALSE(z->failed);
    ASSERT_TRUE(openzipmember(z.get(), file.path.c_str(), "a.rib", why, sizeof why)) << why;
    EXPECT_TRUE(samebytes(readrest(z.get(), 1 << 16), big));
    EXPECT_FALSE(z->failed);
}

} // namespace
