/*
 * Exercises LZMA2 sections: a dictionary property byte, a varint uncompressed size, then a raw
 * LZMA2 chunk stream closed by a 0x00 end marker. Sections come from EncodeLzma2Section, from
 * EncodeLzma2Parts (a search mode per part, with each part starting a dictionary-reset segment) or
 * from StreamLzma2Section (ByteSource to ByteSink). All of them are checked by decoding with
 * DecodeLzma2Section, which appends to its output and leaves bytes after the end marker unread.
 * Segmented streams are joined by hand from several encoded sections to drive the decoder's
 * segment-by-segment path. A failure must log one error, leave the input position unmoved and add
 * no output.
 */
#include "lzma2_section.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "lzma2_chunks.h"
#include "test_support.h"

namespace {

using vxdelta_test::Bytes;
using vxdelta_test::Concat;
using vxdelta_test::Contents;
using vxdelta_test::MessageLog;
using vxdelta_test::Varint;
using vxdelta_test::View;

// A section split into its property byte, stated size and raw chunk stream.
struct SectionParts {
    // The tests treat values up to 40 as accepted and 41 or 255 as rejected.
    uint8_t property;
    // The uncompressed size the section states, read as a varint.
    uint32_t size;
    // Everything after the size: the chunk stream, including its end marker.
    Bytes raw;
};

// Reads the header through a ReadStream view, so raw starts exactly where the varint ends and
// keeps the end marker.
SectionParts Split(const Bytes &section) {
    vxdelta::ReadStream in = View(section);
    SectionParts parts{};
    EXPECT_TRUE(in.readBytes(&parts.property, 1));
    EXPECT_TRUE(in.readVarint(&parts.size));
    parts.raw.assign(in.position(), in.position() + in.remaining());
    return parts;
}

// Rebuilds a section from its parts, so a failure case can change one header field and keep the
// chunk stream.
Bytes Join(uint8_t property, uint32_t size, const Bytes &raw) {
    return Concat({{property}, Varint(size), raw});
}

class Lzma2RoundTripTest : public ::testing::TestWithParam<size_t> {};

// Bytes after the end marker are left for the next reader, and decoding
// appends to what the output already holds.
TEST_P(Lzma2RoundTripTest, DecodesWhatWasEncodedAndStopsAtTheEndMarker) {
    // Half patterned and half random, so the encoder meets both compressible and incompressible
    // data. At sizes 0 and 1 the pattern loop does not run.
    Bytes data = vxdelta_test::RandomBytes(GetParam(), 7);
    for (size_t i = 0; i < data.size() / 2; ++i) {
        data[i] = static_cast<uint8_t>(i % 13);
    }
    // The varint 300 after the section must still be readable once decoding stops at the end
    // marker.
    const Bytes input = Concat({vxdelta_test::Section(data), Varint(300)});
    vxdelta::ReadStream in = View(input);
    vxdelta::WriteStream out;
    // The output already holds 'ab', so decoding must append after it rather than overwrite it.
    ASSERT_TRUE(out.write("ab", 2));
    ASSERT_TRUE(vxdelta::DecodeLzma2Section(&in, &out));
    EXPECT_EQ(Contents(out), Concat({{'a', 'b'}, data}));
    uint32_t next = 0;
    ASSERT_TRUE(in.readVarint(&next));
    EXPECT_EQ(next, 300u);
    EXPECT_TRUE(in.empty());
}

INSTANTIATE_TEST_SUITE_P(Sizes, Lzma2RoundTripTest, ::testing::Values(0, 1, 4096, 70000, 3 << 20));

TEST(Lzma2Section, ZeroSizeWithOnlyTheEndMarkerSucceeds) {
    // Property 0x10, stated size 0, then the 0x00 end marker straight away: a section with no
    // chunks.
    const Bytes input = {0x10, 0x00, 0x00};
    vxdelta::ReadStream in = View(input);
    vxdelta::WriteStream out;
    ASSERT_TRUE(vxdelta::DecodeLzma2Section(&in, &out));
    EXPECT_EQ(out.length(), 0u);
    EXPECT_TRUE(in.empty());
}

// Streams with several dictionary resets. The decoder takes them segment by
// segment, large segments with the output as the decoder's dictionary, and
// must give exactly what one plain decode of the whole stream gives.
constexpr size_t kMiB = size_t{1} << 20;

// Data that compresses (so the chunks are LZMA chunks with matches) unless
// random is set (then the encoder stores it).
Bytes Payload(size_t size, uint32_t seed, bool random) {
    Bytes data = vxdelta_test::RandomBytes(size, seed);
    if (!random) {
        for (size_t i = 0; i < data.size(); ++i) {
            // Keeps every seventh byte random and sets the others to i / 5000, so each value runs
            // for 5000 positions; the cast to a byte wraps once i reaches 1,280,000.
            data[i] = (i % 7 == 0) ? data[i] : static_cast<uint8_t>(i / 5000);
        }
    }
    return data;
}

// A raw stream of the encoder's chunks for each part, back to back (every
// part starts with a dictionary reset), with one end marker, under the
// given property byte (default: the largest of the parts').
Bytes Segmented(const std::vector<Bytes> &parts, int property = -1) {
    // total sums the stated sizes, so the joined section states the size of all parts together.
    Bytes raw;
    uint8_t largest = 0;
    uint32_t total = 0;
    for (const Bytes &part : parts) {
        const Bytes section = vxdelta_test::Section(part);
        vxdelta::ReadStream in = View(section);
        uint8_t p = 0;
        uint32_t size = 0;
        EXPECT_TRUE(in.readBytes(&p, 1) && in.readVarint(&size));
        largest = std::max(largest, p);
        total += size;
        // Copies each part's chunks without their last byte, the part's own end marker, so the
        // joined stream has only the single marker added below. Each part's first chunk still
        // resets the dictionary.
        raw.insert(raw.end(), in.position(), in.position() + in.remaining() - 1);
    }
    raw.push_back(0x00);
    // Defaults to the largest part property so the declared dictionary fits every segment. A given
    // property overrides it to build mismatched headers.
    const auto byte = static_cast<uint8_t>(property < 0 ? largest : property);
    return Concat({{byte}, Varint(total), raw});
}

// A random block repeated: its matches reach 256 KiB back.
Bytes Repeated(size_t size, uint32_t seed) {
    // 256 << 10 is 262144 bytes, so the encoder finds matches one block length back.
    const Bytes block = vxdelta_test::RandomBytes(256 << 10, seed);
    Bytes data(size);
    for (size_t i = 0; i < size; ++i) {
        data[i] = block[i % block.size()];
    }
    return data;
}

const Bytes &TwoLarge() {
    // Built once and shared. Part one is 1 MiB + 99 bytes of repeats and part two is 1 MiB of
    // compressible payload, so the stated size is 2 MiB + 99.
    static const Bytes two = Segmented({Repeated(kMiB + 99, 13), Payload(kMiB, 14, false)});
    return two;
}

struct FailureCase {
    const char *name;
    // Builds the malformed input. A plain function pointer lets the table hold captureless
    // lambdas.
    Bytes (*make)();
    // The single message the decoder must log, at error level.
    const char *message;
};

const Bytes &Sample() {
    // A 1000-byte random section, built once and split by the cases that edit one field.
    static const Bytes sample = vxdelta_test::Section(vxdelta_test::RandomBytes(1000, 3));
    return sample;
}

class Lzma2FailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Lzma2FailureTest, LogsTheResultCodeAndLeavesTheStreamsAlone) {
    const Bytes input = GetParam().make();
    MessageLog log;
    vxdelta::ReadStream in = View(input);
    vxdelta::WriteStream out;
    EXPECT_FALSE(vxdelta::DecodeLzma2Section(&in, &out));
    EXPECT_EQ(log.messages, std::vector<std::string>{GetParam().message});
    EXPECT_EQ(log.levels, std::vector<int>{difflog::LogLevel_ERROR});
    // On failure the read position must not move and nothing may be appended, even when earlier
    // chunks had already decoded, as in the second-segment cases.
    EXPECT_EQ(in.remaining(), input.size());
    EXPECT_EQ(out.length(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Lzma2FailureTest,
    ::testing::Values(
        FailureCase{"noProperty", [] { return Bytes{}; }, "Error read LZMA2 properties"},
        FailureCase{"noSize",
                    [] {
                        // Property 0x10, then a varint byte with its continuation bit set and
                        // nothing after it.
                        return Bytes{0x10, 0x80};
                    },
                    "Error read LZMA2 unpack size"},
        FailureCase{"endMarkerBeforeStatedSize",
                    [] {
                        const SectionParts p = Split(Sample());
                        // The chunks end 10 bytes short of the stated size.
                        return Join(p.property, p.size + 10, p.raw);
                    },
                    "Error uncompressing data 0"},
        FailureCase{"dataBeyondStatedSize",
                    [] {
                        const SectionParts p = Split(Sample());
                        // The chunks produce one byte more than stated.
                        return Join(p.property, p.size - 1, p.raw);
                    },
                    "Error uncompressing data 1"},
        FailureCase{"invalidControlByte", [] { return Bytes{0x10, 0x05, 0x03, 0, 0, 0}; },
                    "Error uncompressing data 1"},
        FailureCase{"propertyAbove40",
                    [] {
                        // 41 is one past the largest accepted property.
                        const SectionParts p = Split(Sample());
                        return Join(41, p.size, p.raw);
                    },
                    "Error uncompressing data 4"},
        // The largest byte: its dictionary size is not computed from it.
        FailureCase{"property255",
                    [] {
                        const SectionParts p = Split(Sample());
                        return Join(255, p.size, p.raw);
                    },
                    "Error uncompressing data 4"},
        FailureCase{"noEndMarker",
                    [] {
                        SectionParts p = Split(Sample());
                        // Drops the 0x00 end marker, so the input runs out after the last chunk.
                        p.raw.pop_back();
                        return Join(p.property, p.size, p.raw);
                    },
                    "Error uncompressing data 6"},
        FailureCase{"truncatedChunk",
                    [] {
                        SectionParts p = Split(Sample());
                        p.raw.resize(p.raw.size() / 2);
                        return Join(p.property, p.size, p.raw);
                    },
                    "Error uncompressing data 6"},
        // Found by fuzzing: property 40 with a huge stated size once sized
        // the decoder's dictionary from the stated size (4 GiB).
        FailureCase{
            "fuzzDictionaryFromStatedSize",
            [] { return Bytes{0x28, 0xf4, 0xe9, 0xd3, 0xd3, 0x47, 0x46, 0x07, 0x46, 0x36}; },
            "Error uncompressing data 1"},
        FailureCase{"hugeStatedSizeFromTinyInput",
                    [] {
                        // A stored chunk holding the single byte 'x' follows, and then the input
                        // ends with no end marker, long before the stated 0xFFFFFFFF bytes.
                        return Join(0x10, 0xFFFFFFFF, {0x01, 0x00, 0x00, 'x'});
                    },
                    "Error uncompressing data 6"},
        // Matches reach further back than a 4 KiB dictionary holds.
        FailureCase{"matchesBeyondTheDeclaredDictionary",
                    [] {
                        Bytes input = TwoLarge();
                        // Only the property byte changes; the chunks and the stated size stay as
                        // encoded.
                        input[0] = 0;
                        return input;
                    },
                    "Error uncompressing data 1"},
        FailureCase{"corruptDataInTheSecondSegment",
                    [] {
                        Bytes input = TwoLarge();
                        // 40 bytes from the end lies inside the second part's chunks, after the
                        // first part has decoded.
                        input[input.size() - 40] ^= 0x5A;
                        return input;
                    },
                    "Error uncompressing data 1"},
        FailureCase{"secondSegmentCutShort",
                    [] {
                        Bytes input = TwoLarge();
                        // Cutting 30 bytes removes the end marker and the tail of the last chunk.
                        input.resize(input.size() - 30);
                        return input;
                    },
                    "Error uncompressing data 6"},
        FailureCase{"statedSizeOneShort",
                    [] {
                        Bytes input = TwoLarge();
                        // 2 MiB + 98 is one below the real total and takes the same four varint
                        // bytes as 2 MiB + 99, so it can overwrite the size in place from offset
                        // 1.
                        const Bytes size = Varint(static_cast<uint32_t>(2 * kMiB + 98));
                        std::copy(size.begin(), size.end(), input.begin() + 1);
                        return input;
                    },
                    "Error uncompressing data 1"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Lzma2Section, EncoderWritesSizeAndEndMarker) {
    // The stated size must equal the input length, and the chunk stream must end with the 0x00
    // marker.
    const Bytes data = vxdelta_test::ToBytes("hello hello hello hello");
    const SectionParts p = Split(vxdelta_test::Section(data));
    EXPECT_EQ(p.size, data.size());
    EXPECT_LE(p.property, 40);
    ASSERT_FALSE(p.raw.empty());
    EXPECT_EQ(p.raw.back(), 0x00);
}

TEST(Lzma2Section, EncodesPiecesAsOneConcatenation) {
    const Bytes a = vxdelta_test::ToBytes("first piece ");
    const Bytes b = vxdelta_test::RandomBytes(5000, 9);
    // The empty null piece in the middle must not disturb the result, which is a followed directly
    // by b.
    const vxdelta::ByteSpan pieces[] = {{a.data(), a.size()}, {nullptr, 0}, {b.data(), b.size()}};
    vxdelta::WriteStream encoded;
    ASSERT_TRUE(vxdelta::EncodeLzma2Section(pieces, 3, &encoded));
    vxdelta::ReadStream in = encoded.reader();
    vxdelta::WriteStream out;
    ASSERT_TRUE(vxdelta::DecodeLzma2Section(&in, &out));
    EXPECT_EQ(Contents(out), Concat({a, b}));
}

// Zeros with a changed byte every 16 bytes or so, like the byte diff's
// correction stream.
Bytes Sparse(size_t size, uint32_t seed) {
    // About one byte in 16 takes a noise value (from index i / 2); the rest stay zero.
    const Bytes noise = vxdelta_test::RandomBytes(size, seed);
    Bytes data(size, 0);
    for (size_t i = 0; i < size; ++i) {
        data[i] = noise[i] % 16 == 0 ? noise[i / 2] : 0;
    }
    return data;
}

struct PartsCase {
    const char *name;
    // Each part's bytes, with the search mode used to encode that part.
    std::vector<std::pair<Bytes, vxdelta::Lzma2Search>> parts;
};

class EncodedPartsTest : public ::testing::TestWithParam<PartsCase> {};

// Each part, given as two pieces, is its own dictionary-reset segment
// (possibly split further), so it decodes without the parts before it.
TEST_P(EncodedPartsTest, DecodeToTheConcatenationWithEachPartStartingASegment) {
    std::vector<std::vector<vxdelta::ByteSpan>> pieces;
    std::vector<vxdelta::Lzma2Part> parts;
    std::vector<uint64_t> starts;
    Bytes expected;
    for (const auto &part : GetParam().parts) {
        // Each part is passed as two pieces split at a third, so the encoder must join pieces
        // within a part.
        const size_t third = part.first.size() / 3;
        pieces.push_back(
            {{part.first.data(), third}, {part.first.data() + third, part.first.size() - third}});
        // Empty parts add no bytes, so only non-empty parts record the output offset where they
        // begin.
        if (!part.first.empty()) {
            starts.push_back(expected.size());
        }
        expected = Concat({expected, part.first});
    }
    for (size_t i = 0; i < pieces.size(); ++i) {
        // Each Lzma2Part points into pieces[i], so pieces must stay alive and unchanged until both
        // encodes finish.
        parts.push_back({pieces[i].data(), pieces[i].size(), GetParam().parts[i].second});
    }
    vxdelta::WriteStream encoded;
    ASSERT_TRUE(vxdelta::EncodeLzma2Parts(parts.data(), parts.size(), &encoded));
    // On one thread the jobs give the same bytes.
    vxdelta::WriteStream byOneThread;
    // The fourth argument asks for one thread, and the result is compared byte for byte with the
    // default run.
    ASSERT_TRUE(vxdelta::EncodeLzma2Parts(parts.data(), parts.size(), &byOneThread, true));
    EXPECT_EQ(Contents(byOneThread), Contents(encoded));
    vxdelta::ReadStream in = encoded.reader();
    vxdelta::WriteStream out;
    ASSERT_TRUE(vxdelta::DecodeLzma2Section(&in, &out));
    EXPECT_EQ(Contents(out), expected);
    EXPECT_TRUE(in.empty());

    const SectionParts section = Split(Contents(encoded));
    // Walks the section's chunk stream after its header and records the output offset where each
    // dictionary-reset segment begins. A clean walk must not report malformed input.
    vxdelta::Lzma2SegmentWalk walk(section.raw.data(), section.raw.size());
    vxdelta::Lzma2Segment segment;
    std::vector<uint64_t> segmentStarts;
    while (walk.next(&segment)) {
        segmentStarts.push_back(segment.outOffset);
    }
    EXPECT_FALSE(walk.malformed());
    // Each non-empty part's first byte must coincide with some segment start; extra segments
    // inside a part are allowed.
    for (const uint64_t start : starts) {
        EXPECT_NE(std::find(segmentStarts.begin(), segmentStarts.end(), start), segmentStarts.end())
            << "no segment starts at " << start;
    }
}

using Search = vxdelta::Lzma2Search;

// The cases cover every search mode, empty parts before and after another part, only empty parts,
// and a part above 3 MiB among tiny ones.
INSTANTIATE_TEST_SUITE_P(
    Table, EncodedPartsTest,
    ::testing::Values(PartsCase{"eachSearch",
                                {{Payload(5000, 21, false), Search::kThorough},
                                 {Sparse(70000, 22), Search::kSparse},
                                 {Payload(3000, 23, true), Search::kShallow},
                                 {Sparse(50000, 30), Search::kSparseQuick}}},
                      PartsCase{"emptyPartsAround",
                                {{{}, Search::kShallow},
                                 {Sparse(4096, 24), Search::kSparse},
                                 {{}, Search::kShallow}}},
                      PartsCase{"largeSparsePartAmongSmallOnes",
                                {{vxdelta_test::ToBytes("lengths"), Search::kShallow},
                                 {Sparse(3 * kMiB + 5, 25), Search::kSparse},
                                 {Payload(100, 26, true), Search::kShallow}}},
                      PartsCase{"optimalSparseBetweenOthers",
                                {{Payload(2000, 27, false), Search::kThorough},
                                 {Sparse(1 * kMiB + 3, 28), Search::kSparseOptimal},
                                 {Sparse(5000, 29), Search::kSparse}}},
                      PartsCase{"onlyEmpty", {{{}, Search::kSparse}, {{}, Search::kThorough}}}),
    [](const auto &info) { return std::string(info.param.name); });

// Little-endian 32-bit fields, most zero, some with a small value in the
// low byte: corrections whose literals follow the position modulo 4.
Bytes FieldCorrections(size_t fields, uint32_t seed) {
    const Bytes noise = vxdelta_test::RandomBytes(fields, seed);
    Bytes data(fields * 4, 0);
    for (size_t i = 0; i < fields; ++i) {
        if (noise[i] % 8 == 0) {
            // About one field in 8 gets a low byte from 1 to 6, taken from another field's noise;
            // all other bytes stay zero.
            data[i * 4] = static_cast<uint8_t>(1 + noise[(i * 7) % fields] % 6);
        }
    }
    return data;
}

struct ContextCase {
    const char *name;
    Bytes data;
    bool keyedByPosition;
};

class SparseOptimalContextTest : public ::testing::TestWithParam<ContextCase> {};

// The optimal sparse search keys literals by the position modulo 4 where
// the data's changes follow it and by nothing where they do not; either way
// the section decodes to the data. The first chunk's properties byte is
// (pb * 5 + lp) * 9 + lc.
TEST_P(SparseOptimalContextTest, KeysLiteralsByPositionOnlyWhereThatIsSmaller) {
    const Bytes &data = GetParam().data;
    vxdelta::WriteStream encoded;
    ASSERT_TRUE(vxdelta::EncodeLzma2Section(data.data(), data.size(), &encoded,
                                            vxdelta::Lzma2Search::kSparseOptimal));
    vxdelta::ReadStream in = encoded.reader();
    vxdelta::WriteStream out;
    ASSERT_TRUE(vxdelta::DecodeLzma2Section(&in, &out));
    EXPECT_EQ(Contents(out), data);
    const SectionParts section = Split(Contents(encoded));
    ASSERT_GE(section.raw.size(), 6u);
    // Control bytes from 0xE0 up reset the dictionary and carry new properties. The properties
    // byte follows the control byte and the 2-byte unpacked and packed sizes, which puts it at
    // offset 5.
    ASSERT_GE(section.raw[0], 0xE0) << "the first chunk resets the dictionary and sets properties";
    // pb = 2, lp = 2 and lc = 0 give (2 * 5 + 2) * 9 = 108. Data that is not keyed expects 0, with
    // lc, lp and pb all zero.
    const int keyed = (2 * 5 + 2) * 9;
    EXPECT_EQ(section.raw[5], GetParam().keyedByPosition ? keyed : 0);
}

// Field changes recur every 4 bytes, while the sparse data's changes fall at any offset.
INSTANTIATE_TEST_SUITE_P(Table, SparseOptimalContextTest,
                         ::testing::Values(ContextCase{"fields", FieldCorrections(60000, 41), true},
                                           ContextCase{"unalignedChanges", Sparse(240000, 42),
                                                       false}),
                         [](const auto &info) { return std::string(info.param.name); });

struct SegmentCase {
    const char *name;
    std::vector<Bytes> parts;
    int property;
};

class SegmentedSectionTest : public ::testing::TestWithParam<SegmentCase> {};

TEST_P(SegmentedSectionTest, DecodesToTheConcatenationAndStopsAtTheEndMarker) {
    // A 0x42 byte follows the section and must be the one byte left unread.
    const Bytes input = Concat({Segmented(GetParam().parts, GetParam().property), {0x42}});
    vxdelta::ReadStream in = View(input);
    vxdelta::WriteStream out;
    // The output starts with 'x', so every segment must append after the bytes already there.
    ASSERT_TRUE(out.write("x", 1));
    ASSERT_TRUE(vxdelta::DecodeLzma2Section(&in, &out));
    Bytes expected = {'x'};
    for (const Bytes &part : GetParam().parts) {
        expected.insert(expected.end(), part.begin(), part.end());
    }
    EXPECT_EQ(Contents(out), expected);
    EXPECT_EQ(in.remaining(), 1u);
}

// Segments alternate below and above 1 MiB, so the small path and the large path that decodes into
// the output both run, including back to back.
INSTANTIATE_TEST_SUITE_P(
    Table, SegmentedSectionTest,
    ::testing::Values(SegmentCase{"smallLargeSmallLarge",
                                  {Payload(5000, 1, false), Payload(kMiB + 4321, 2, false),
                                   Payload(100, 3, true), Payload(kMiB, 4, false)},
                                  -1},
                      SegmentCase{"largeStoredThenLarge",
                                  {Payload(kMiB + 1, 5, true), Payload(3 * kMiB / 2, 6, false)},
                                  -1},
                      SegmentCase{"manySmall",
                                  {Payload(3000, 7, false), Payload(1, 8, true),
                                   Payload(70000, 9, false), Payload(2, 10, true)},
                                  -1},
                      // Stored chunks need no dictionary: segments far larger than the
                      // declared 4 KiB one decode, the plain way.
                      SegmentCase{"segmentsBeyondTheDeclaredDictionary",
                                  {Payload(kMiB + 7, 11, true), Payload(kMiB, 12, true)},
                                  0}),
    [](const auto &info) { return std::string(info.param.name); });

// Records where the decoder said it was done with the input.
class RecordingReleaser : public vxdelta::InputReleaser {
public:
    // Only records the pointer; the order and range of the decoder's calls are checked afterwards.
    void releaseBefore(const uint8_t *position) override { positions.push_back(position); }
    std::vector<const uint8_t *> positions;
};

TEST(SegmentedSection, ReleasesOnlyInputItHasReadAndMovesForward) {
    // Random payloads are stored, so 3 MiB of data gives a little over 3 MiB of input to release.
    const Bytes input = Segmented({Payload(kMiB, 15, true), Payload(2 * kMiB, 16, true)});
    vxdelta::ReadStream in = View(input);
    vxdelta::WriteStream out;
    RecordingReleaser releaser;
    ASSERT_TRUE(vxdelta::DecodeLzma2Section(&in, &out, &releaser));
    EXPECT_EQ(out.length(), 3 * kMiB);
    ASSERT_GT(releaser.positions.size(), 2u);
    EXPECT_TRUE(std::is_sorted(releaser.positions.begin(), releaser.positions.end()));
    EXPECT_GE(releaser.positions.front(), input.data());
    EXPECT_LE(releaser.positions.back(), in.position());
    // The last release lies beyond the first 2 MiB of input, so releases continue into the second
    // segment, yet never pass what has been read.
    EXPECT_GT(releaser.positions.back(), input.data() + 2 * kMiB);
}

}  // namespace

namespace {

// Gives the data in pieces of at most `piece` bytes (the encoder asks for
// what it wants); fails once `failAt` bytes have been given.
class PieceSource : public vxdelta::ByteSource {
public:
    // Keeps a reference to data, which must outlive the source.
    PieceSource(const Bytes &data, size_t failAt) : m_Data(data), m_FailAt(failAt) {}
    bool read(uint8_t *dst, size_t n) override {
        // A request that would pass the end or the fail point is refused whole, and nothing is
        // copied.
        if (m_Given + n > m_Data.size() || m_Given + n > m_FailAt) {
            return false;
        }
        std::copy_n(m_Data.begin() + static_cast<std::ptrdiff_t>(m_Given), n, dst);
        m_Given += n;
        return true;
    }

private:
    const Bytes &m_Data;
    size_t m_FailAt;
    size_t m_Given = 0;
};

// Collects what it is given; refuses once it holds `room` bytes.
class CollectingSink : public vxdelta::ByteSink {
public:
    explicit CollectingSink(size_t room) : m_Room(room) {}
    bool write(const uint8_t *bytes, size_t n) override {
        // A write that would take the total past room is refused whole, and none of it is kept.
        if (bytes_.size() + n > m_Room) {
            return false;
        }
        bytes_.insert(bytes_.end(), bytes, bytes + n);
        return true;
    }
    // Everything accepted so far, in order.
    Bytes bytes_;

private:
    size_t m_Room;
};

class StreamedSectionTest : public ::testing::TestWithParam<size_t> {};

// The streamed section is the in-memory one byte for byte: one stream below
// 1 MiB, two halves (one encoder after the other) from there, input blocks
// that do not line up with the halves.
TEST_P(StreamedSectionTest, IsTheInMemorySectionByteForByte) {
    // The streamed encoder must produce exactly the section that the in-memory encoder writes for
    // the same compressible payload.
    const Bytes data = Payload(GetParam(), 31, false);
    vxdelta::WriteStream inMemory;
    ASSERT_TRUE(vxdelta::EncodeLzma2Section(data.data(), data.size(), &inMemory));
    // SIZE_MAX limits mean the source never fails and the sink never fills.
    PieceSource source(data, SIZE_MAX);
    CollectingSink sink(SIZE_MAX);
    ASSERT_TRUE(vxdelta::StreamLzma2Section(&source, data.size(), &sink));
    EXPECT_EQ(sink.bytes_, Contents(inMemory));
    // The memory estimate must be positive at every size, 0 included.
    EXPECT_GT(vxdelta::StreamLzma2SectionMemory(data.size()), 0U);
}

// Sizes 0 and 1, just below, at and past 1 MiB, and past 3 MiB with an odd remainder.
INSTANTIATE_TEST_SUITE_P(Sizes, StreamedSectionTest,
                         ::testing::Values(0, 1, 70000, (1 << 20) - 1, 1 << 20, (3 << 20) + 12345));

struct StreamFailureCase {
    const char *name;
    size_t sourceFailsAt;
    size_t sinkRoom;
};

class StreamedSectionFailureTest : public ::testing::TestWithParam<StreamFailureCase> {};

TEST_P(StreamedSectionFailureTest, FailsWithTheEncodersMessage) {
    // A random payload of 2 MiB + 7 bytes, which the encoder stores, so data reaches both halves.
    const Bytes data = Payload((2 << 20) + 7, 32, true);
    PieceSource source(data, GetParam().sourceFailsAt);
    CollectingSink sink(GetParam().sinkRoom);
    MessageLog log;
    // Each case makes one side fail. Earlier messages may vary, but the last one must be the
    // encoder's.
    EXPECT_FALSE(vxdelta::StreamLzma2Section(&source, data.size(), &sink));
    ASSERT_FALSE(log.messages.empty());
    EXPECT_EQ(log.messages.back(), "Error Lzma2Enc_Encode");
}

// A source failing at 1000 or at 1 MiB + 3 bytes fails in the first or the second half. A sink
// with room 1 refuses the first write, and one with 4096 bytes fills up during encoding.
INSTANTIATE_TEST_SUITE_P(
    Table, StreamedSectionFailureTest,
    ::testing::Values(StreamFailureCase{"sourceEndsInTheFirstHalf", 1000, SIZE_MAX},
                      StreamFailureCase{"sourceEndsInTheSecondHalf", (1 << 20) + 3, SIZE_MAX},
                      StreamFailureCase{"sinkRefusesTheHeader", SIZE_MAX, 1},
                      StreamFailureCase{"sinkFillsUp", SIZE_MAX, 4096}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(StreamedSection, SizeAbove32BitsIsRefusedBeforeReading) {
    // 2^32 is one past the largest 32-bit size. The call must fail without writing any byte to the
    // sink, and it must log something.
    const Bytes data;
    PieceSource source(data, SIZE_MAX);
    CollectingSink sink(SIZE_MAX);
    MessageLog log;
    EXPECT_FALSE(vxdelta::StreamLzma2Section(&source, uint64_t{1} << 32, &sink));
    EXPECT_TRUE(sink.bytes_.empty());
    EXPECT_FALSE(log.messages.empty());
}

}  // namespace
