/*
 * Exercises the container format: a varint header of magic, whole-file checksum and directive,
 * then either one section of the file's bytes (directive 1) or one section holding a serialized
 * stream set of programs and a diff (directive 2). Hand-built containers drive DecompressFile
 * through each failure step, checking the exact logged messages and that an existing output stays
 * untouched. Round trips through CompressFile, CompressBuffer and CompressWithPrograms check that
 * compression and decompression agree. The remaining tests pin plain containers by size and
 * checksum, chain ContinueFileChecksum over pieces, and check which paths IsRecognisedExecutable
 * accepts.
 */
#include "container.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "checksum.h"
#include "test_support.h"
#include "vxdelta.h"

namespace {

using vxdelta_test::Bytes;
using vxdelta_test::Concat;
using vxdelta_test::Contents;
using vxdelta_test::MessageLog;
using vxdelta_test::ReadFile;
using vxdelta_test::Section;
using vxdelta_test::SerializedSet;
using vxdelta_test::TempPath;
using vxdelta_test::ToBytes;
using vxdelta_test::Varint;
using vxdelta_test::WriteFile;

// Three varints in order: the container magic, the checksum and the preprocessing directive.
Bytes Header(uint32_t checksum, uint32_t directive) {
    return Concat({Varint(vxdelta::kContainerMagic), Varint(checksum), Varint(directive)});
}

// The whole-file checksum the header carries, used here both for file data and, in the golden
// table, for whole containers.
uint32_t Checksum(const Bytes &data) {
    return vxdelta::FileChecksum(data.data(), data.size());
}

// A directive 1 container: one section with the file's bytes, the file's checksum in the header.
Bytes Plain(const Bytes &data) {
    return Concat({Header(Checksum(data), 1), Section(data)});
}

// A directive 2 container: one section holding the serialized stream set, with the header checksum
// taken over the expected output.
Bytes DisAndDiff(const Bytes &data, const std::vector<Bytes> &streams) {
    return Concat({Header(Checksum(data), 2), Section(SerializedSet(streams))});
}

struct Outcome {
    bool ok;
    std::vector<std::string> messages;
};

// Writes the container to a fixed temp file and decompresses it while the MessageLog captures what
// DecompressFile logs.
Outcome Decompress(const Bytes &container, const std::string &output) {
    const std::string input = TempPath("container.in");
    WriteFile(input, container);
    MessageLog log;
    const bool ok = vxdelta::DecompressFile(input.c_str(), output.c_str());
    return {ok, log.messages};
}

// A stored program whose image is "AB"; an empty diff body would not be a
// valid diff, so streams are given whole by each case.
Bytes ProgramSet() {
    return SerializedSet({{0, 0}, {1, 1}, {2, 'A', 'B'}, {0}, {0}, {0}, {0}, {1, 2}, {}, {}});
}

// A method 0 diff without header from "AB" to data.
Bytes CopyDiff(const Bytes &data) {
    // A single triple x=0, y=data.size(), z=0: every byte comes from extra and nothing is read
    // from the old AB; y is written as the doubled varint that the control reads back as
    // data.size().
    const Bytes control =
        Concat({Varint(0), Varint(static_cast<uint32_t>(data.size()) * 2), Varint(0)});
    // Method 0, the new size, the three stream lengths (control, an empty diff stream, extra of
    // data.size()), then the control and the data as extra.
    return Concat({{0},
                   Varint(static_cast<uint32_t>(data.size())),
                   Varint(static_cast<uint32_t>(control.size())),
                   Varint(0),
                   Varint(static_cast<uint32_t>(data.size())),
                   control,
                   data});
}

struct FailureCase {
    const char *name;
    Bytes container;
    std::vector<std::string> messages;
};

class DecompressFailureTest : public ::testing::TestWithParam<FailureCase> {};

// The output is pre-filled so the last check can tell that a failed decompress never touches an
// existing file.
TEST_P(DecompressFailureTest, LogsTheStepsMessagesAndWritesNothing) {
    const std::string output = TempPath("untouched.out");
    WriteFile(output, ToBytes("previous"));
    const Outcome r = Decompress(GetParam().container, output);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.messages, GetParam().messages);
    EXPECT_EQ(ReadFile(output), ToBytes("previous"));
}

const Bytes kData = ToBytes("hello container");

// Reads back the section's property byte and size varint, then rewrites the size shifted by delta
// and leaves the rest of the section as it was; earlyEndMarker uses +1, so the stored size claims
// one byte more than the section yields.
Bytes WithSizeDelta(const Bytes &data, int delta) {
    const Bytes section = Section(data);
    vxdelta::ReadStream in = vxdelta_test::View(section);
    uint8_t property = 0;
    uint32_t size = 0;
    EXPECT_TRUE(in.readBytes(&property, 1));
    EXPECT_TRUE(in.readVarint(&size));
    return Concat({Header(Checksum(data), 1),
                   {property},
                   Varint(size + delta),
                   Bytes(in.position(), in.position() + in.remaining())});
}

// The cases follow the decode steps: opening the file, the three header varints, the magic, the
// directive, the section, the checksum, and for directive 2 the outer set (at least two streams,
// nothing after them), the program set, reading the program, assembling it and applying the diff.
// Section decode errors are followed by a second message; the later steps log one each.
INSTANTIATE_TEST_SUITE_P(
    Table, DecompressFailureTest,
    ::testing::Values(
        FailureCase{"empty", {}, {"could not open lzma file"}},
        FailureCase{"oneVarint", Varint(vxdelta::kContainerMagic), {"could not read lzma header"}},
        FailureCase{"twoVarints",
                    Concat({Varint(vxdelta::kContainerMagic), Varint(5)}),
                    {"could not read lzma header"}},
        FailureCase{
            "badMagic", Concat({Varint(132781928), Varint(0), Varint(1)}), {"not lzma file"}},
        FailureCase{"directive0",
                    Concat({Header(0, 0), Section(kData)}),
                    {"Unknown preprocessing dirrective"}},
        FailureCase{"directive3",
                    Concat({Header(0, 3), Section(kData)}),
                    {"Unknown preprocessing dirrective"}},
        FailureCase{"earlyEndMarker",
                    WithSizeDelta(kData, 1),
                    {"Error uncompressing data 0", "could not decompress file"}},
        FailureCase{"property41",
                    Concat({Header(0, 1), {41, 0, 0}}),
                    {"Error uncompressing data 4", "could not decompress file"}},
        FailureCase{"checksumMismatch",
                    Concat({Header(Checksum(kData) ^ 1, 1), Section(kData)}),
                    {"crc mismatch"}},
        FailureCase{"directive2Broken",
                    Concat({Header(0, 2), {0x10, 5, 0}}),
                    {"Error uncompressing data 0", "could not decompress file"}},
        FailureCase{"noStreams", DisAndDiff(kData, {}), {"dis_and_diff too small"}},
        FailureCase{"oneStream", DisAndDiff(kData, {CopyDiff(kData)}), {"dis_and_diff too small"}},
        FailureCase{"trailingAfterSet",
                    Concat({Header(0, 2), Section(Concat({SerializedSet({{}, {}}), {0}}))}),
                    {"could not init dif_and_dis set"}},
        FailureCase{"programNotASet",
                    DisAndDiff(kData, {{1, 2, 3}, CopyDiff(kData)}),
                    {"could not init program_source set"}},
        FailureCase{"notAProgram",
                    DisAndDiff(kData, {SerializedSet({{}}), CopyDiff(kData)}),
                    {"could not read encoded program"}},
        FailureCase{
            "programDoesNotAssemble",
            DisAndDiff(kData, {SerializedSet({{0, 0}, {1, 2}, {0}, {0}, {0}, {0}, {0}, {0}, {}}),
                               CopyDiff(kData)}),
            {"could not assemble program"}},
        FailureCase{"diffDoesNotApply",
                    DisAndDiff(kData, {ProgramSet(), {0, 5}}),
                    {"could not apply diff"}}),
    [](const auto &info) { return std::string(info.param.name); });

// A missing input logs the same message as the empty file in the table.
TEST(DecompressFile, MissingInputCannotBeOpened) {
    MessageLog log;
    EXPECT_FALSE(
        vxdelta::DecompressFile(TempPath("no-such-file").c_str(), TempPath("out").c_str()));
    EXPECT_EQ(log.messages, std::vector<std::string>{"could not open lzma file"});
}

// magic, checksum FF FF FF FF 0F, directive 1, an empty section.
TEST(DecompressFile, ZeroByteFileRoundTrips) {
    // CompressBuffer takes a null pointer with zero size; the container must have at least three
    // bytes after the header start and must end in two zero bytes.
    vxdelta::WriteStream container;
    ASSERT_TRUE(vxdelta::CompressBuffer(nullptr, 0, true, &container));
    const Bytes bytes = Contents(container);
    const Bytes expected_start =
        Concat({Varint(vxdelta::kContainerMagic), {0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x01}});
    ASSERT_GE(bytes.size(), expected_start.size() + 3);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + expected_start.size()), expected_start);
    EXPECT_EQ(Bytes(bytes.end() - 2, bytes.end()), (Bytes{0x00, 0x00}));

    const std::string output = TempPath("zero.out");
    // Pre-filled output shows that decompressing an empty file truncates an existing output
    // instead of leaving its old content.
    WriteFile(output, ToBytes("old content"));
    const Outcome r = Decompress(bytes, output);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.messages.empty());
    EXPECT_TRUE(ReadFile(output).empty());
}

TEST(DecompressFile, TrailingBytesAfterThePayloadAreIgnored) {
    const std::string output = TempPath("trailing.out");
    // Junk after the section neither fails the run nor reaches the output.
    EXPECT_TRUE(Decompress(Concat({Plain(kData), ToBytes("junk")}), output).ok);
    EXPECT_EQ(ReadFile(output), kData);
}

TEST(DecompressFile, OutputInMissingDirectoryFails) {
    // Empty data goes through the same write step and fails the same way.
    for (const Bytes &data : {kData, Bytes{}}) {
        const Outcome r = Decompress(Plain(data), TempPath("missing-dir/out"));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.messages, std::vector<std::string>{"could not write output file"});
    }
}

TEST(DecompressFile, DisAndDiffAssemblesProgramsAndAppliesTheDiff) {
    const Outcome r =
        Decompress(DisAndDiff(kData, {ProgramSet(), CopyDiff(kData)}), TempPath("handmade.out"));
    // On failure the first logged message is printed to show which step broke.
    EXPECT_TRUE(r.ok) << (r.messages.empty() ? "" : r.messages[0]);
    EXPECT_EQ(ReadFile(TempPath("handmade.out")), kData);
}

// An image with references, disassembled by hand as the disassemblers will:
// code bytes, a relative call, an absolute pointer and a relocation table.
std::unique_ptr<vxdelta::AsmProgram> HandDisassembly(const Bytes &image, uint32_t origin) {
    // Image positions 0 to 15 are plain bytes, a rel32 to origin + 64 stands where 16 to 19 were,
    // 20 is a plain byte, an abs32 to origin + 8 stands where 21 to 24 were, and plain bytes
    // follow again from 25, so the image needs at least 25 bytes.
    auto program = std::make_unique<vxdelta::AsmProgram>(vxdelta::EXE_WIN_32_X86);
    program->setImageBase(0x400000);
    EXPECT_TRUE(program->emitOrigin(origin));
    EXPECT_TRUE(program->emitBytes(image.data(), 16));
    EXPECT_TRUE(program->emitRel32(program->findOrMakeRel32Label(origin + 64)));
    EXPECT_TRUE(program->emitByte(image[20]));
    EXPECT_TRUE(program->emitAbs32(program->findOrMakeAbs32Label(origin + 8)));
    EXPECT_TRUE(program->emitBytes(image.data() + 25, static_cast<uint32_t>(image.size() - 25)));
    EXPECT_TRUE(program->emitPeRelocs());
    program->defaultAssignIndexes();
    return program;
}

TEST(CompressWithPrograms, RoundTripsThroughDirective2) {
    const Bytes first = vxdelta_test::RandomBytes(3000, 11);
    const Bytes second = vxdelta_test::RandomBytes(2000, 12);
    // The leading text lies outside both programs' images, and the two images use different
    // origins.
    const Bytes file = Concat({ToBytes("fat header"), first, second});
    auto a = HandDisassembly(first, 0x1000);
    auto b = HandDisassembly(second, 0x8000);
    vxdelta::AsmProgram *programs[] = {a.get(), b.get()};
    vxdelta::WriteStream container;
    ASSERT_TRUE(vxdelta::CompressWithPrograms(file.data(), file.size(), programs, 2, &container));
    const Bytes bytes = Contents(container);
    vxdelta::ReadStream header = vxdelta_test::View(bytes);
    uint32_t values[3] = {};
    // Reads the three header varints: the magic, the checksum of the whole file and the directive.
    for (uint32_t &v : values) {
        ASSERT_TRUE(header.readVarint(&v));
    }
    EXPECT_EQ(values[0], vxdelta::kContainerMagic);
    EXPECT_EQ(values[1], Checksum(file));
    EXPECT_EQ(values[2], vxdelta::kDirectiveDisAndDiff);
    const Outcome r = Decompress(bytes, TempPath("programs.out"));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(ReadFile(TempPath("programs.out")), file);
}

class CompressRoundTripTest : public ::testing::TestWithParam<size_t> {};

TEST_P(CompressRoundTripTest, FileRoundTripsAndStaysPlainWithoutADisassembler) {
    Bytes data = vxdelta_test::RandomBytes(GetParam(), 21);
    // Zeroing every third byte makes the random data compressible.
    for (size_t i = 0; i < data.size(); i += 3) {
        data[i] = 0;
    }
    // Inputs of 4096 bytes or more get fixed bytes at offsets 0 to 3 and 7, yet the directive
    // check below still expects the plain form.
    if (data.size() >= 4096) {
        data[0] = 0xCA, data[1] = 0xFE, data[2] = 0xBA, data[3] = 0xBE, data[7] = 2;
    }
    const std::string input = TempPath("plain.in");
    const std::string packed = TempPath("plain.lz");
    const std::string output = TempPath("plain.out");
    WriteFile(input, data);
    ASSERT_TRUE(vxdelta::CompressFile(input.c_str(), packed.c_str(), true));
    const Bytes container = ReadFile(packed);
    vxdelta::ReadStream header = vxdelta_test::View(container);
    uint32_t directive = 0;
    // Three reads into one variable leave the third varint, the directive, in it.
    ASSERT_TRUE(header.readVarint(&directive) && header.readVarint(&directive) &&
                header.readVarint(&directive));
    EXPECT_EQ(directive, vxdelta::kDirectivePlain);
    ASSERT_TRUE(vxdelta::DecompressFile(packed.c_str(), output.c_str()));
    EXPECT_EQ(ReadFile(output), data);
}

// 3 MiB: dictionary-reset segments decoded in place, mapped input dropped behind.
INSTANTIATE_TEST_SUITE_P(Sizes, CompressRoundTripTest, ::testing::Values(1, 5000, 300000, 3 << 20));

// Compressible bytes: random ones every 7th byte, a slowly rising count
// between them.
Bytes Sample(size_t size, uint32_t seed) {
    Bytes data = vxdelta_test::RandomBytes(size, seed);
    for (size_t i = 0; i < data.size(); ++i) {
        // Every 7th byte keeps its random value; the others hold i / 5000 truncated to a byte, so
        // the count rises every 5000 bytes and wraps after 1,280,000, which twoHalves passes.
        data[i] = (i % 7 == 0) ? data[i] : static_cast<uint8_t>(i / 5000);
    }
    return data;
}

struct GoldenCase {
    const char *name;
    size_t size;
    uint32_t seed;
    size_t containerSize;
    uint32_t containerChecksum;
};

class PlainContainerGoldenTest : public ::testing::TestWithParam<GoldenCase> {};

// The stored form of a plain file does not change: the containers of these
// inputs (the last one in two halves) are pinned by size and checksum, and
// the file's streamed container is the in-memory one byte for byte.
TEST_P(PlainContainerGoldenTest, ContainerBytesArePinned) {
    const GoldenCase &c = GetParam();
    const Bytes data = Sample(c.size, c.seed);
    const std::string input = TempPath("golden.in");
    const std::string packed = TempPath("golden.lz");
    WriteFile(input, data);
    ASSERT_TRUE(vxdelta::CompressFile(input.c_str(), packed.c_str(), true));
    const Bytes container = ReadFile(packed);
    EXPECT_EQ(container.size(), c.containerSize);
    EXPECT_EQ(Checksum(container), c.containerChecksum);
    vxdelta::WriteStream inMemory;
    // CompressBuffer on the same data must match the file's container byte for byte.
    ASSERT_TRUE(vxdelta::CompressBuffer(data.data(), data.size(), true, &inMemory));
    EXPECT_EQ(Contents(inMemory), container);
}

INSTANTIATE_TEST_SUITE_P(Table, PlainContainerGoldenTest,
                         ::testing::Values(GoldenCase{"empty", 0, 41, 13, 0xb91cb287U},
                                           GoldenCase{"small", 5000, 42, 1069, 0x731b20d1U},
                                           GoldenCase{"twoHalves", (3 << 20) + 12345, 43, 471542,
                                                      0xb1b63223U}),
                         [](const auto &info) { return std::string(info.param.name); });

struct CompressFailureCase {
    const char *name;
    bool inputIsDirectory;
    bool inputExists;
    const char *outputName;
};

class CompressFileFailureTest : public ::testing::TestWithParam<CompressFailureCase> {};

// A failed compression leaves no output behind, not even a partial one.
TEST_P(CompressFileFailureTest, FailsAndLeavesNoOutput) {
    const CompressFailureCase &c = GetParam();
    // Per-case input names keep the directory made by one case from colliding with the file
    // written by another.
    const std::string input = TempPath(std::string("failing.in.") + c.name);
    const std::string output = TempPath(c.outputName);
    if (c.inputIsDirectory) {
        // EEXIST is accepted so that a directory left by an earlier run does not fail the setup.
        ASSERT_TRUE(::mkdir(input.c_str(), 0700) == 0 || errno == EEXIST);
    } else if (c.inputExists) {
        WriteFile(input, Sample(70000, 44));
    }
    MessageLog log;
    EXPECT_FALSE(vxdelta::CompressFile(input.c_str(), output.c_str(), true));
    // Every failure must log something, whatever the message.
    EXPECT_FALSE(log.messages.empty());
    struct stat info {};
    // lstat failing shows that no output entry exists at all, not even a link.
    EXPECT_NE(::lstat(output.c_str(), &info), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CompressFileFailureTest,
    ::testing::Values(CompressFailureCase{"missingInput", false, false, "failing.out.1"},
                      CompressFailureCase{"inputIsADirectory", true, true, "failing.out.2"},
                      CompressFailureCase{"outputInMissingDirectory", false, true,
                                          "no-such-dir/failing.out"}),
    [](const auto &info) { return std::string(info.param.name); });

struct ChecksumSplitCase {
    const char *name;
    size_t size;
    std::vector<size_t> cuts;
};

class ContinuedChecksumTest : public ::testing::TestWithParam<ChecksumSplitCase> {};

TEST_P(ContinuedChecksumTest, PiecesGiveTheWholeFilesChecksum) {
    const Bytes data = vxdelta_test::RandomBytes(GetParam().size, 45);
    // Chaining starts from kChecksumStart and must end at FileChecksum's value for the whole data.
    uint32_t checksum = vxdelta::kChecksumStart;
    size_t from = 0;
    for (const size_t cut : GetParam().cuts) {
        // Cuts must rise and stay within the size, or cut - from wraps around; a repeated cut
        // gives an empty piece.
        checksum = vxdelta::ContinueFileChecksum(checksum, data.data() + from, cut - from);
        from = cut;
    }
    // The final piece runs from the last cut to the end, and is empty when the last cut equals the
    // size.
    checksum = vxdelta::ContinueFileChecksum(checksum, data.data() + from, data.size() - from);
    EXPECT_EQ(checksum, Checksum(data));
}

// oddPieces trace: pieces of 1, 6, 65529 and 34463 bytes and a final single byte, crossing the
// 65536 mark.
INSTANTIATE_TEST_SUITE_P(
    Table, ContinuedChecksumTest,
    ::testing::Values(ChecksumSplitCase{"empty", 0, {}}, ChecksumSplitCase{"whole", 1000, {}},
                      ChecksumSplitCase{"emptyPieces", 1000, {0, 0, 1000}},
                      ChecksumSplitCase{"oddPieces", 100000, {1, 7, 65536, 99999}}),
    [](const auto &info) { return std::string(info.param.name); });

struct RecognisedCase {
    const char *name;
    std::string path;
    bool executable;
};

class RecognisedExecutableTest : public ::testing::TestWithParam<RecognisedCase> {};

// What the release tool budgets by: this test's own x86-64 ELF program is
// an executable the engine compresses through its programs, other data and
// paths that cannot be read are not.
TEST_P(RecognisedExecutableTest, TellsExecutablesFromOtherFiles) {
    // Every instance writes both files, so the data and empty cases find them in whatever order
    // the cases run; the missing path is never written.
    WriteFile(TempPath("recognised.data"), Sample(70000, 46));
    WriteFile(TempPath("recognised.empty"), {});
    EXPECT_EQ(vxdelta::IsRecognisedExecutable(GetParam().path.c_str()), GetParam().executable);
}

// /proc/self/exe is this test binary on Linux, the one case expected to be recognised.
INSTANTIATE_TEST_SUITE_P(
    Table, RecognisedExecutableTest,
    ::testing::Values(RecognisedCase{"thisProgram", "/proc/self/exe", true},
                      RecognisedCase{"data", TempPath("recognised.data"), false},
                      RecognisedCase{"empty", TempPath("recognised.empty"), false},
                      RecognisedCase{"missing", TempPath("recognised.missing"), false}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
