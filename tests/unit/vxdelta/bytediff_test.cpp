/*
 * Checks the byte diff engine from both ends. Hand-built diffs in each of the three body layouts
 * are applied to a fixed eight-byte old data, which pins down the triple semantics and the exact
 * failure messages. Diffs generated over a table of old/new pairs are then applied back to confirm
 * that they rebuild the new data. MakeDiff, Control and WithHeader assemble patches byte by byte
 * from the varint helpers, and Apply runs ApplyByteDiff while a MessageLog collects what the run
 * logs. Further tests cover building inside a storage buffer with ApplyByteDiffWithin, reusing one
 * ByteDiffSource index for many new data, and the accept margin.
 */
#include "bytediff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>

#include "bytediff_format.h"
#include "checksum.h"
#include "file_io.h"
#include "test_support.h"

namespace {

using vxdelta_test::Bytes;
using vxdelta_test::Concat;
using vxdelta_test::Contents;
using vxdelta_test::MessageLog;
using vxdelta_test::RandomBytes;
using vxdelta_test::Section;
using vxdelta_test::SignedVarint;
using vxdelta_test::ToBytes;
using vxdelta_test::Varint;
using vxdelta_test::View;

// One control entry: x old bytes are copied with the next x diff bytes added to them, y extra
// bytes are inserted, then the old position moves by z, as the traces below on kOld show.
struct Triple {
    int32_t x;
    int32_t y;
    int32_t z;
};

// Encodes each triple as three signed varints in x, y, z order; an empty list gives an empty
// control stream.
Bytes Control(const std::vector<Triple> &triples) {
    Bytes out;
    for (const Triple &t : triples) {
        out = Concat({out, SignedVarint(t.x), SignedVarint(t.y), SignedVarint(t.z)});
    }
    return out;
}

// A hand-made diff without header in the given method.
Bytes MakeDiff(int method, uint32_t newSize, const Bytes &control, const Bytes &diff,
               const Bytes &extra) {
    // The uncompressed body lists the three stream lengths as varints before the streams, so a
    // reader can split them without markers.
    const Bytes plain = Concat({Varint(static_cast<uint32_t>(control.size())),
                                Varint(static_cast<uint32_t>(diff.size())),
                                Varint(static_cast<uint32_t>(extra.size())), control, diff, extra});
    Bytes body = plain;
    // Method 1 wraps each stream in its own section with no length prefix, method 2 wraps the
    // whole uncompressed body in one section, and any other value keeps the plain body.
    if (method == 1) {
        body = Concat({Section(control), Section(diff), Section(extra)});
    } else if (method == 2) {
        body = Section(plain);
    }
    // Layout: one method byte, the new size as a varint, then the body; WithHeader puts the magic
    // and checksum in front of all of it.
    return Concat({{static_cast<uint8_t>(method)}, Varint(newSize), body});
}

// The checksum is the one of the rebuilt new data, as HeaderWithMatchingChecksumSucceeds shows by
// passing FileChecksum of the expected output.
Bytes WithHeader(uint32_t checksum, const Bytes &diff) {
    return Concat({ToBytes("VXDIFF10"), Varint(checksum), diff});
}

struct ApplyResult {
    bool ok;
    Bytes output;
    std::vector<std::string> messages;
};

// The MessageLog lives for the whole apply so that every message logged during it is captured; the
// patch is passed by pointer so the apply can advance it.
ApplyResult Apply(const Bytes &old, const Bytes &diff, bool checkHeader) {
    MessageLog log;
    vxdelta::ReadStream patch = View(diff);
    vxdelta::WriteStream out;
    const bool ok = vxdelta::ApplyByteDiff(View(old), &patch, &out, checkHeader);
    return {ok, Contents(out), log.messages};
}

// Eight distinct letters, so each old index in the traces reads as its letter: index 0 is A, index
// 7 is H.
const Bytes kOld = ToBytes("ABCDEFGH");

class HandMadeDiffTest : public ::testing::TestWithParam<int> {};

// Trace: x=3 copies A, B, C adding 0, 0, 1 to give ABD, y=2 inserts xy, z=-3 moves the old
// position from 3 back to 0, and x=2 copies AB, giving the seven bytes ABDxyAB.
TEST_P(HandMadeDiffTest, AddsDiffBytesInsertsExtraAndMovesOldPosition) {
    const Bytes diff =
        MakeDiff(GetParam(), 7, Control({{3, 2, -3}, {2, 0, 0}}), {0, 0, 1, 0, 0}, ToBytes("xy"));
    const ApplyResult r = Apply(kOld, diff, false);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.output, ToBytes("ABDxyAB"));
    EXPECT_TRUE(r.messages.empty());
}

// Trace: z=5 jumps to F with no output, x=2 copies FG leaving position 7, z=-4 moves it to 3, and
// x=1 copies D, giving FGD.
TEST_P(HandMadeDiffTest, NegativeZMovesBackwardsAndEmptyTriplesOnlyMove) {
    const Bytes diff =
        MakeDiff(GetParam(), 3, Control({{0, 0, 5}, {2, 0, -4}, {1, 0, 0}}), {0, 0, 0}, {});
    EXPECT_EQ(Apply(kOld, diff, false).output, ToBytes("FGD"));
}

// The first triple already yields the two new bytes B and C (A and B each plus one), so the second
// triple, the last two diff bytes and all of extra are never read.
TEST_P(HandMadeDiffTest, LeftoverControlAndBytesAreIgnored) {
    const Bytes diff =
        MakeDiff(GetParam(), 2, Control({{2, 0, 0}, {1, 1, 1}}), {1, 1, 1, 1}, ToBytes("unused"));
    const ApplyResult r = Apply(kOld, diff, false);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.output, ToBytes("BC"));
}

// The lone 0xFF control byte is never decoded because a zero new size stops before any triple is
// read.
TEST_P(HandMadeDiffTest, ZeroNewSizeSucceedsWhateverTheControlHolds) {
    const Bytes diff = MakeDiff(GetParam(), 0, {0xFF}, {}, {});
    const ApplyResult r = Apply(kOld, diff, false);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.output.empty());
}

// Each hand-made diff test runs once per body method 0, 1 and 2.
INSTANTIATE_TEST_SUITE_P(Methods, HandMadeDiffTest, ::testing::Values(0, 1, 2));

struct FailureCase {
    const char *name;
    Bytes diff;
    bool checkHeader;
    std::vector<std::string> messages;
};

class ApplyFailureTest : public ::testing::TestWithParam<FailureCase> {};

// The messages must match exactly and in order; an empty list means the case fails without logging
// anything.
TEST_P(ApplyFailureTest, FailsWithExactlyTheseMessages) {
    const ApplyResult r = Apply(kOld, GetParam().diff, GetParam().checkHeader);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.messages, GetParam().messages);
}

// A diff that copies AB unchanged; it serves as the body behind the header cases.
const Bytes kGood = MakeDiff(0, 2, Control({{2, 0, 0}}), {0, 0}, {});
// The method 2 form of the same diff; skipping its first two bytes (the method byte and the
// one-byte varint 2) leaves just its section, which brokenSection cuts short by one byte.
const Bytes kGoodMethod2 = MakeDiff(2, 2, Control({{2, 0, 0}}), {0, 0}, {});

// controlRunsOut and truncatedTriple stop short of the five new bytes, and the PastNewSize cases
// overshoot the new size. The cases with empty lists (old position outside 0 to 8, x or y past its
// stream, negative lengths, stored lengths larger than the data, missing method or new size, a
// short header) fail without logging. Only the header cases pass checkHeader.
INSTANTIATE_TEST_SUITE_P(
    Table, ApplyFailureTest,
    ::testing::Values(
        FailureCase{"controlRunsOut",
                    MakeDiff(0, 5, Control({{2, 0, 0}}), {0, 0}, {}),
                    false,
                    {"Corrupt patch reading control"}},
        FailureCase{"truncatedTriple",
                    MakeDiff(0, 5, {0x04, 0x00}, {0, 0}, {}),
                    false,
                    {"Corrupt patch reading control"}},
        FailureCase{"extraPastNewSize",
                    MakeDiff(0, 3, Control({{2, 2, 0}}), {0, 0}, {1, 2}),
                    false,
                    {"Corrupt patch"}},
        FailureCase{"diffPastNewSize",
                    MakeDiff(0, 1, Control({{2, 0, 0}}), {0, 0}, {}),
                    false,
                    {"Corrupt patch"}},
        FailureCase{"oldRangeEndsOutside",
                    MakeDiff(0, 3, Control({{0, 0, 6}, {3, 0, 0}}), {0, 0, 0}, {}),
                    false,
                    {}},
        FailureCase{"oldRangeStartsOutside",
                    MakeDiff(0, 3, Control({{0, 0, -1}, {1, 0, 0}}), {0}, {}),
                    false,
                    {}},
        FailureCase{
            "xBeyondDiffStream", MakeDiff(0, 3, Control({{3, 0, 0}}), {0, 0}, {}), false, {}},
        FailureCase{"yBeyondExtraStream",
                    MakeDiff(0, 3, Control({{0, 3, 0}}), {}, {1, 2}),
                    false,
                    {}},
        FailureCase{"negativeX", MakeDiff(0, 3, Control({{-1, 0, 0}}), {0}, {}), false, {}},
        FailureCase{"negativeY", MakeDiff(0, 3, Control({{0, -1, 0}}), {}, {1}), false, {}},
        FailureCase{
            "storedLengthsExceedData",
            Concat({{0, 2}, Varint(3), Varint(50), Varint(0), Control({{2, 0, 0}}), {0, 0}}),
            false,
            {}},
        FailureCase{"method3", Concat({{3}, Varint(2)}), false, {"Invalid compression method"}},
        FailureCase{"noMethod", {}, false, {}}, FailureCase{"noNewSize", {0}, false, {}},
        FailureCase{
            "brokenSection",
            Concat({{2}, Varint(2), Bytes(kGoodMethod2.begin() + 2, kGoodMethod2.end() - 1)}),
            false,
            {"Error uncompressing data 6"}},
        FailureCase{"shortHeader", ToBytes("VXDIFF"), true, {}},
        FailureCase{"noMagic",
                    Concat({ToBytes("VXDIFF11"), Varint(0), kGood}),
                    true,
                    {"Corrupt patch header"}},
        FailureCase{"noChecksum", ToBytes("VXDIFF10"), true, {"Could not read crc"}},
        FailureCase{"checksumMismatch", WithHeader(12345, kGood), true, {"crc mismatch"}}),
    [](const auto &info) { return std::string(info.param.name); });

// The checksum is computed over the expected output AB, not over the diff, and the apply accepts
// it.
TEST(ApplyByteDiff, HeaderWithMatchingChecksumSucceeds) {
    const Bytes expected = ToBytes("AB");
    const ApplyResult r =
        Apply(kOld, WithHeader(vxdelta::FileChecksum(expected.data(), 2), kGood), true);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.output, expected);
}

// Two junk bytes come first and one trails; skipping the two and then finding exactly one byte
// left shows that the apply starts at the current position and consumes exactly the diff.
TEST(ApplyByteDiff, ReadsFromThePatchPositionAndAdvancesPastTheDiff) {
    const Bytes input = Concat({{9, 9}, kGood, {7}});
    vxdelta::ReadStream patch = View(input);
    ASSERT_TRUE(patch.skip(2));
    vxdelta::WriteStream out;
    ASSERT_TRUE(vxdelta::ApplyByteDiff(View(kOld), &patch, &out, false));
    EXPECT_EQ(patch.remaining(), 1u);
}

// The diff read from inside a buffer the apply may build in: the same
// result as ApplyByteDiff, whether it builds in place (with or without room
// before the diff bytes) or appends.
TEST(ApplyByteDiffWithin, GivesApplyByteDiffsResult) {
    // More inserted bytes than the diff has in front of its diff bytes, so
    // that without a prefix the build in place must first make room.
    const Bytes inserted = ToBytes("0123456789012345678901234567890123456789");
    // Trace: x=3 copies ABC with zero diffs, y=40 inserts all the digits, then x=2 copies D and E
    // each plus one as EF, 45 bytes in all.
    const Bytes diff =
        MakeDiff(0, 45, Control({{3, 40, 0}, {2, 0, 0}}), Bytes{0, 0, 0, 1, 1}, inserted);
    const Bytes expected = Concat({ToBytes("ABC"), inserted, ToBytes("EF")});
    // consumed is expected only when the diff lies in storage and out starts empty; an out already
    // holding bytes, or a diff read from elsewhere, leaves the storage non-empty.
    struct Case {
        const char *name;
        size_t prefix;       // bytes before the diff in the storage
        std::string before;  // what out holds already
        bool inStorage;      // the diff lies in the storage
        bool consumed;       // the storage's buffer becomes out's
    };
    for (const Case &c : {Case{"no room before the diff", 0, "", true, true},
                          Case{"room before the diff", 64, "", true, true},
                          Case{"out not empty", 64, "xy", true, false},
                          Case{"diff elsewhere", 64, "", false, false}}) {
        SCOPED_TRACE(c.name);
        // Filler bytes in front of the diff, giving the build that much room before the diff
        // bytes.
        const Bytes prefix(c.prefix, 0x5a);
        vxdelta::WriteStream storage;
        ASSERT_TRUE(storage.write(prefix.data(), prefix.size()));
        ASSERT_TRUE(storage.write(diff.data(), diff.size()));
        // The patch either views the diff's copy inside storage, just past the prefix, or a
        // separate copy of it.
        vxdelta::ReadStream patch =
            c.inStorage ? vxdelta::ReadStream(storage.data() + c.prefix, diff.size()) : View(diff);
        vxdelta::WriteStream out;
        ASSERT_TRUE(out.write(c.before.data(), c.before.size()));
        ASSERT_TRUE(vxdelta::ApplyByteDiffWithin(View(kOld), &patch, &storage, &out));
        EXPECT_EQ(Contents(out), Concat({ToBytes(c.before), expected}));
        // A storage length of zero afterwards is how a taken-over buffer shows.
        EXPECT_EQ(storage.length() == 0, c.consumed);
    }
}

// Growing a storage as large as the file may copy it whole, so the build in
// place never grows it: with more inserted bytes than the room before the
// diff bytes, whether the inserted bytes end the storage or not, the new
// data lands in the storage's own buffer even when its limit allows no
// growth.
TEST(ApplyByteDiffWithin, BuildsInTheStoragesOwnBufferWithoutGrowingIt) {
    const Bytes inserted = RandomBytes(10000, 7);
    // Trace: ABC, the 10000 inserted bytes, then D and E plus one as EF, 10005 bytes. These fit in
    // the storage, which already holds the 16 filler bytes, the whole diff with its 10000 extra
    // bytes, and any trailing bytes.
    const Bytes diff =
        MakeDiff(0, 10005, Control({{3, 10000, 0}, {2, 0, 0}}), Bytes{0, 0, 0, 1, 1}, inserted);
    const Bytes expected = Concat({ToBytes("ABC"), inserted, ToBytes("EF")});
    for (const size_t trailing : {size_t{0}, size_t{5000}}) {
        SCOPED_TRACE(trailing);
        // A trailing count of 0 puts the diff at the storage's end; 5000 leaves bytes after it.
        const Bytes stored = Concat({Bytes(16, 0x5a), diff, Bytes(trailing, 0x33)});
        vxdelta::WriteStream storage;
        // Reserving exactly the stored size and then capping the limit at it leaves no room to
        // grow, so any growth attempt would make the apply fail.
        ASSERT_TRUE(storage.reserve(stored.size()));
        ASSERT_TRUE(storage.write(stored.data(), stored.size()));
        storage.setLimit(stored.size());
        const uint8_t *buffer = storage.data();
        vxdelta::ReadStream patch(buffer + 16, diff.size());
        vxdelta::WriteStream out;
        ASSERT_TRUE(vxdelta::ApplyByteDiffWithin(View(kOld), &patch, &storage, &out));
        EXPECT_EQ(Contents(out), expected);
        // The same address as before the apply proves that the output is the storage's own buffer
        // and not a grown copy.
        EXPECT_EQ(out.data(), buffer);
    }
}

// The old file's pages are dropped behind the diff as it reads on; a diff
// that then goes back reads them from the file again, and the result is the
// same as without dropping.
TEST(ApplyByteDiffWithin, GoesBackIntoOldPagesDroppedBehindIt) {
    constexpr int32_t kMiB = 1 << 20;
    // Twelve MiB of seeded random old data, written to a file so it can be mapped and its pages
    // released.
    const Bytes old = RandomBytes(size_t{12} * kMiB, 11);
    const std::string oldPath = vxdelta_test::TempPath("dropped.old");
    vxdelta_test::WriteFile(oldPath, old);
    vxdelta::MappedFile oldFile;
    ASSERT_TRUE(oldFile.open(oldPath.c_str()));
    // Handed to the apply so that pages of the mapped old data can be dropped once the diff has
    // read past them.
    vxdelta::MappedInputReleaser release(&oldFile);
    // 11 MiB forward (the first 3 MiB are dropped behind), back to the start,
    // then 1 MiB with every byte raised by one.
    Bytes corrections(size_t{12} * kMiB, 0);
    // Zero corrections leave the first 11 MiB of copies unchanged; ones raise each byte of the
    // last MiB, and 255 wraps to 0 just as the uint8_t cast below does.
    std::fill(corrections.begin() + 11 * kMiB, corrections.end(), 1);
    // Trace: x=11 MiB copies old[0, 11 MiB), z=-11 MiB returns the old position to 0, and x=1 MiB
    // copies old[0, 1 MiB) plus one, 12 MiB in all with no extra bytes.
    const Bytes diff =
        MakeDiff(0, 12 * kMiB, Control({{11 * kMiB, 0, 0}, {0, 0, -11 * kMiB}, {kMiB, 0, 0}}),
                 corrections, {});
    vxdelta::WriteStream storage;
    ASSERT_TRUE(storage.write(diff.data(), diff.size()));
    vxdelta::ReadStream patch(storage.data(), diff.size());
    vxdelta::WriteStream out;
    ASSERT_TRUE(vxdelta::ApplyByteDiffWithin(vxdelta::ReadStream(oldFile.data(), oldFile.size()),
                                             &patch, &storage, &out, &release));
    Bytes expected(old.begin(), old.begin() + 12 * kMiB);
    for (size_t i = 0; i < size_t{kMiB}; ++i) {
        expected[11 * kMiB + i] = static_cast<uint8_t>(old[i] + 1);
    }
    // EXPECT_TRUE on the comparison keeps gtest from printing both 12 MiB vectors on a mismatch.
    EXPECT_TRUE(Contents(out) == expected);
}

TEST(ApplyByteDiffWithin, RejectsAControlReachingPastTheDiffBytes) {
    // x=6 stays inside the eight old bytes but asks for six diff bytes where only three exist.
    const Bytes diff = MakeDiff(0, 10, Control({{6, 4, 0}}), Bytes{0, 0, 0}, ToBytes("1234"));
    vxdelta::WriteStream storage;
    ASSERT_TRUE(storage.write(diff.data(), diff.size()));
    vxdelta::ReadStream patch(storage.data(), diff.size());
    vxdelta::WriteStream out;
    EXPECT_FALSE(vxdelta::ApplyByteDiffWithin(View(kOld), &patch, &storage, &out));
}

struct Pair {
    const char *name;
    Bytes old;
    Bytes nw;
};

// The seed-1 old bytes split at 5000 and 15000, with 13 bytes of text and 300 unrelated bytes
// inserted, 20313 bytes in all; the deletions pair uses it as the old data.
Bytes Insertions() {
    const Bytes base = RandomBytes(20000, 1);
    return Concat({Bytes(base.begin(), base.begin() + 5000), ToBytes("inserted text"),
                   Bytes(base.begin() + 5000, base.begin() + 15000), RandomBytes(300, 2),
                   Bytes(base.begin() + 15000, base.end())});
}

// The same bytes rotated left by 12000, so the diff has to jump the old position backwards.
Bytes Moved() {
    const Bytes base = RandomBytes(20000, 1);
    return Concat(
        {Bytes(base.begin() + 12000, base.end()), Bytes(base.begin(), base.begin() + 12000)});
}

// Flips every 97th byte starting at index 0, 207 single-byte changes over 20000 bytes.
Bytes Sparse() {
    Bytes base = RandomBytes(20000, 1);
    for (size_t i = 0; i < base.size(); i += 97) {
        base[i] ^= 0x5A;
    }
    return base;
}

// One MiB of zeros ending in 4096 random bytes, for long runs of a single value.
Bytes ZerosWithTail() {
    Bytes zeros(1 << 20, 0);
    const Bytes tail = RandomBytes(4096, 5);
    std::copy(tail.begin(), tail.end(), zeros.end() - 4096);
    return zeros;
}

// period picks how many of the letters repeat: 6 gives abcabd and 5 gives abcab; period must be at
// most 6 to stay within the six letters.
Bytes Repetitive(size_t n, size_t period) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) {
        out[i] = static_cast<uint8_t>("abcabd"[i % period]);
    }
    return out;
}

// The empty cases probe zero-length edges; zerosShifted moves the zeros three bytes on and drops
// the random tail, and periodic pairs two repetitions of different period and length.
const Pair kPairs[] = {
    {"empty", {}, {}},
    {"emptyOld", {}, RandomBytes(1000, 3)},
    {"emptyNew", RandomBytes(1000, 3), {}},
    {"identical", RandomBytes(20000, 1), RandomBytes(20000, 1)},
    {"insertions", RandomBytes(20000, 1), Insertions()},
    {"deletions", Insertions(), RandomBytes(20000, 1)},
    {"moved", RandomBytes(20000, 1), Moved()},
    {"sparseChanges", RandomBytes(20000, 1), Sparse()},
    {"unrelated", RandomBytes(5000, 8), RandomBytes(7000, 9)},
    {"zerosWithTail", Bytes(1 << 20, 0), ZerosWithTail()},
    {"zerosShifted", ZerosWithTail(), Concat({{1, 2, 3}, Bytes(1 << 20, 0)})},
    {"periodic", Repetitive(100000, 6), Repetitive(100003, 5)},
};

class RoundTripTest
    : public ::testing::TestWithParam<std::tuple<Pair, vxdelta::ByteDiffMethod, bool>> {};

TEST_P(RoundTripTest, GeneratedDiffRebuildsNewData) {
    const Pair &pair = std::get<0>(GetParam());
    const bool header = std::get<2>(GetParam());
    vxdelta::WriteStream diff;
    ASSERT_TRUE(vxdelta::GenerateByteDiff(View(pair.old), View(pair.nw), &diff, header,
                                          std::get<1>(GetParam())));
    const Bytes bytes = Contents(diff);
    // A header brings eight magic bytes, a checksum varint and the method byte, hence at least 10;
    // without one, the method byte and the new-size varint give at least 2.
    ASSERT_GE(bytes.size(), header ? 10u : 2u);
    EXPECT_EQ(bytes[0] == 'V', header);
    const ApplyResult r = Apply(pair.old, bytes, header);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.output == pair.nw);
    EXPECT_TRUE(r.messages.empty());

    // Into an output that already holds bytes, the new data is appended
    // (an empty output may instead take over the decoded body's buffer).
    vxdelta::ReadStream patch = View(bytes);
    vxdelta::WriteStream out;
    ASSERT_TRUE(out.write("xy", 2));
    ASSERT_TRUE(vxdelta::ApplyByteDiff(View(pair.old), &patch, &out, header));
    EXPECT_TRUE(Contents(out) == Concat({ToBytes("xy"), pair.nw}));
}

// Every pair runs with all three methods, with and without a header; a test's name joins the pair,
// the method number and an optional _header suffix.
INSTANTIATE_TEST_SUITE_P(Pairs, RoundTripTest,
                         ::testing::Combine(::testing::ValuesIn(kPairs),
                                            ::testing::Values(vxdelta::kByteDiffUncompressed,
                                                              vxdelta::kByteDiffSectionPerStream,
                                                              vxdelta::kByteDiffSingleSection),
                                            ::testing::Bool()),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_method" +
                                    std::to_string(static_cast<int>(std::get<1>(info.param))) +
                                    (std::get<2>(info.param) ? "_header" : "");
                         });

// One indexed old data serves every new data of the table in turn, giving
// each the diff a fresh generator gives: the index is not changed by use.
TEST(ByteDiffSource, EachDiffFromOneIndexEqualsAFreshGenerators) {
    const Bytes old = RandomBytes(20000, 1);
    vxdelta::ByteDiffSource source;
    ASSERT_TRUE(source.init(View(old)));
    // Each new data is generated twice from the one source, so any change the first generate made
    // to the index would show as a mismatch with a later fresh diff.
    for (const Bytes &nw : {Insertions(), Moved(), Sparse(), old, Bytes(), RandomBytes(700, 4)}) {
        for (const bool header : {false, true}) {
            vxdelta::WriteStream indexed;
            vxdelta::WriteStream fresh;
            ASSERT_TRUE(
                source.generate(View(nw), &indexed, header, vxdelta::kByteDiffSingleSection));
            ASSERT_TRUE(vxdelta::GenerateByteDiff(View(old), View(nw), &fresh, header,
                                                  vxdelta::kByteDiffSingleSection));
            EXPECT_TRUE(Contents(indexed) == Contents(fresh)) << nw.size();
        }
    }
}

// New data of old blocks with short copies of far-away old bytes inside
// inserted text: a short copy starts a block under the default margin only.
Bytes ShortFarCopies(const Bytes &old) {
    // Trace: 8000 old bytes, then 40 rounds of 60 fresh random bytes and 12 old bytes taken from
    // 12000 + 150 i, the last one from 17850; 10880 bytes in all.
    Bytes out(old.begin(), old.begin() + 8000);
    for (uint32_t i = 0; i < 40; ++i) {
        const long from = 12000 + 150 * static_cast<long>(i);
        out = Concat(
            {out, RandomBytes(60, 100 + i), Bytes(old.begin() + from, old.begin() + from + 12)});
    }
    return out;
}

// Only valid for an uncompressed diff without a header, the form the margin test generates; it
// counts the control stream's remaining bytes, not its triples.
size_t ControlLength(const vxdelta::WriteStream &diff) {
    vxdelta::ReadStream in = diff.reader();
    uint32_t newSize = 0;
    vxdelta::ByteDiffStreams streams;
    EXPECT_TRUE(vxdelta::ReadUncompressedByteDiff(&in, &newSize, &streams));
    return streams.control.remaining();
}

// Every margin gives a diff that rebuilds the new data; a wider one turns
// the short far copies into inserted bytes and so writes fewer triples.
TEST(ByteDiffSource, EveryAcceptMarginRebuildsTheNewDataAndAWideOneJumpsLess) {
    const Bytes old = RandomBytes(20000, 1);
    const Bytes nw = ShortFarCopies(old);
    vxdelta::ByteDiffSource source;
    ASSERT_TRUE(source.init(View(old)));
    // SIZE_MAX lets the first margin pass the non-increase check.
    size_t previousControl = SIZE_MAX;
    // The default margin comes first, so the strict drop required at 20 is measured against it; 64
    // must not use more control than 20.
    for (const int64_t margin : {vxdelta::kByteDiffAcceptMargin, int64_t{20}, int64_t{64}}) {
        vxdelta::WriteStream diff;
        ASSERT_TRUE(
            source.generate(View(nw), &diff, false, vxdelta::kByteDiffUncompressed, margin));
        const ApplyResult r = Apply(old, Contents(diff), false);
        EXPECT_TRUE(r.ok && r.output == nw) << margin;
        const size_t control = ControlLength(diff);
        EXPECT_LE(control, previousControl) << margin;
        if (margin == 20) {
            EXPECT_LT(control, previousControl);
        }
        previousControl = control;
    }
}

// A source that was never initialised refuses to generate and leaves diff empty.
TEST(ByteDiffSource, FailsBeforeItIndexesOldData) {
    const vxdelta::ByteDiffSource source;
    vxdelta::WriteStream diff;
    EXPECT_FALSE(source.generate(View(kOld), &diff, false, vxdelta::kByteDiffUncompressed));
    EXPECT_EQ(diff.length(), 0u);
}

// A diff that reuses the old data must be far smaller than the new data:
// catches a generator that degenerates to inserting everything.
TEST(GenerateByteDiff, ReusesOldData) {
    vxdelta::WriteStream diff;
    const Bytes old = RandomBytes(20000, 1);
    const Bytes nw = Insertions();
    ASSERT_TRUE(vxdelta::GenerateByteDiff(View(old), View(nw), &diff, false,
                                          vxdelta::kByteDiffSingleSection));
    // Insertions adds 313 bytes to 20000 old ones, so a diff under 1000 bytes can only come from
    // copying old data.
    EXPECT_LT(diff.length(), 1000u);
}

TEST(GenerateByteDiff, WritesMethodAndNewSizeAfterTheOptionalHeader) {
    const Bytes nw = ToBytes("abc");
    vxdelta::WriteStream diff;
    ASSERT_TRUE(vxdelta::GenerateByteDiff(View(kOld), View(nw), &diff, true,
                                          vxdelta::kByteDiffUncompressed));
    // Expected prefix: the magic, the varint checksum of abc, method byte 0 for the uncompressed
    // form, then the new size 3; the body after it is not checked.
    const Bytes expected =
        Concat({ToBytes("VXDIFF10"), Varint(vxdelta::FileChecksum(nw.data(), 3)), {0}, Varint(3)});
    const Bytes got = Contents(diff);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + static_cast<long>(expected.size())), expected);
}

}  // namespace
