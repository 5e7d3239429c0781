// The ensemble patch applier against hand-made patches: every status of its
// checks, the nested stream sets, and the file entry point's handling of the
// three paths.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "checksum.h"
#include "ensemble_format.h"
#include "ensemble_streams.h"
#include "file_io.h"
#include "patch_builder.h"
#include "test_support.h"
#include "vxdelta.h"

namespace {

using ensemble_test::DiffOf;
using ensemble_test::ElementPatch;
using ensemble_test::FlatSet;
using ensemble_test::HandPatch;
using ensemble_test::PlainPatch;
using ensemble_test::PredictedParameters;
using vxdelta_test::Bytes;
using vxdelta_test::Concat;
using vxdelta_test::Varint;

const Bytes &OldFile() {
    static const Bytes old = vxdelta_test::RandomBytes(3000, 11);
    return old;
}

const Bytes &NewFile() {
    // The new file is the old one with 40 bytes of 0x5A inserted at offset 100, then the byte now
    // at 2000 inverted. That byte sat at 1960 in the old file, because of the shift. The result
    // has 3040 bytes, so the old file changes in two separate places.
    static const Bytes newData = [] {
        Bytes data = OldFile();
        data.insert(data.begin() + 100, 40, 0x5A);
        data[2000] ^= 0xFF;
        return data;
    }();
    return newData;
}

// Runs the stream entry point and copies whatever reached the output into result, even on failure,
// but only when a result is asked for. The status is returned either way, so failure cases can
// pass no result.
vxdelta::Status Apply(const Bytes &old, const Bytes &patch, Bytes *result = nullptr) {
    vxdelta::WriteStream out;
    const vxdelta::Status status = vxdelta::ApplyEnsemblePatchStreams(
        vxdelta_test::View(old), vxdelta_test::View(patch), &out);
    if (result != nullptr) {
        *result = vxdelta_test::Contents(out);
    }
    return status;
}

// The valid patch without elements from OldFile to NewFile. Most failure cases start from it and
// change one field, so every check before that field still passes.
HandPatch Plain() {
    return PlainPatch(OldFile(), NewFile());
}

// A patch with one element of the given kind and range.
HandPatch OneElement(uint32_t kind, uint32_t offset, uint32_t length) {
    // The range is given in the old file. With kind 1 and the range 0 to kSize it covers all 3000
    // random bytes.
    return ElementPatch(OldFile(), NewFile(), {{kind, offset, length}});
}

// A patch whose parameter correction turns the predicted parameters of n
// elements (n is taken from descriptions) into corrected.
Bytes WithCorrectedParameters(HandPatch patch, size_t n, const Bytes &corrected) {
    // Only the parameter correction stream is replaced. Descriptions and the other corrections
    // stay valid, so the applier gets as far as the corrected parameters.
    patch.body[vxdelta::kBodyParameterCorrection] = DiffOf(PredictedParameters(n), corrected);
    return patch.bytes();
}

// A patch without elements whose element correction yields corrected.
Bytes WithCorrectedElements(const Bytes &corrected) {
    HandPatch patch = Plain();
    // The diff starts from an empty flat set, the element data a patch without elements would
    // predict.
    patch.body[vxdelta::kBodyElementCorrection] = DiffOf(FlatSet({}), corrected);
    return patch.bytes();
}

Bytes ChangedOldFile() {
    Bytes old = OldFile();
    // Inverting one bit keeps the length at 3000. Only the old file's checksum can tell it apart,
    // so every case using it expects C_BAD_ENSEMBLE_CRC.
    old[1500] ^= 1;
    return old;
}

// Header, then bytes that are no LZMA2 section: only a check made before
// decompression can give anything but 20.
Bytes UndecodableBody() {
    // The header comes from Plain(), so its magic, version and checksums are all valid.
    return Concat({Plain().header(), Bytes{0x01, 0xFF, 0xFF}});
}

// One table row: the status expected from applying patch() to old(). Both are functions, called
// each time the test runs. Old defaults to the unchanged OldFile, so only rows that need a
// different base set it.
struct FailureCase {
    const char *name;
    vxdelta::Status expected;
    std::function<Bytes()> patch;
    std::function<Bytes()> old = OldFile;
};

// Lets gtest print a failing parameter by its name instead of as raw bytes.
std::ostream &operator<<(std::ostream &out, const FailureCase &c) {
    return out << c.name;
}

// Equals the length of OldFile. Element ranges are placed relative to the old file's end with it:
// offset 10 with length kSize - 9 ends one byte past it.
const uint32_t kSize = static_cast<uint32_t>(3000);

const FailureCase kFailureCases[] = {
    {"EmptyPatch", vxdelta::C_BAD_ENSEMBLE_MAGIC, [] { return Bytes(); }},
    {"RandomBytes", vxdelta::C_BAD_ENSEMBLE_MAGIC,
     [] { return Bytes{0x3C, 0x91, 0x07, 0xEE, 0x12, 0x80, 0x44, 0x09}; }},
    {"OtherMagic", vxdelta::C_BAD_ENSEMBLE_MAGIC,
     [] {
         HandPatch p = Plain();
         // Only the magic differs from a valid patch. Like the empty and random patches, it is
         // refused with the same status before anything else is read.
         p.magic += 1;
         return p.bytes();
     }},
    {"MagicOnly", vxdelta::C_BAD_ENSEMBLE_VERSION, [] { return Varint(vxdelta::kEnsembleMagic); }},
    {"OtherVersion", vxdelta::C_BAD_ENSEMBLE_VERSION,
     [] {
         HandPatch p = Plain();
         // A value that is neither known version, so the magic passes and the version check
         // refuses it.
         p.version = 20110217;
         return p.bytes();
     }},
    {"VersionAfterTheSecondFormat", vxdelta::C_BAD_ENSEMBLE_VERSION,
     [] {
         HandPatch p = Plain();
         // One past the second format's version. Values above it are refused, not read as a later
         // format.
         p.version = vxdelta::kEnsembleVersion2 + 1;
         return p.bytes();
     }},
    {"TruncatedHeader", vxdelta::C_BAD_ENSEMBLE_HEADER,
     [] {
         // A valid magic and version followed by only two more varints. The header ends before all
         // its fields are read.
         return Concat({Varint(vxdelta::kEnsembleMagic), Varint(vxdelta::kEnsembleVersion),
                        Varint(1), Varint(2)});
     }},
    {"UndecodableBody", vxdelta::C_STREAM_ERROR, UndecodableBody},
    {"ChangedOldFileBeforeDecompression", vxdelta::C_BAD_ENSEMBLE_CRC, UndecodableBody,
     ChangedOldFile},
    {"ChangedOldFile", vxdelta::C_BAD_ENSEMBLE_CRC, [] { return Plain().bytes(); }, ChangedOldFile},
    {"BodyNotAStreamSet", vxdelta::C_STREAM_ERROR,
     [] {
         // The body section decodes, but its content is four bytes that don't parse as a stream
         // set.
         return Plain().withSectionContent(Bytes{1, 2, 3, 4});
     }},
    {"BodyOfThreeStreams", vxdelta::C_BAD_ENSEMBLE_HEADER,
     [] {
         HandPatch p = Plain();
         // Drops the last stream of the body. ExtraBodyStreamsAreAllowed shows that more streams
         // pass, so here it is a lower bound that refuses the body.
         p.body.pop_back();
         return p.bytes();
     }},
    {"ElementCountMissing", vxdelta::C_BAD_ENSEMBLE_HEADER,
     [] {
         HandPatch p = Plain();
         // With the descriptions stream empty, not even the element count varint can be read.
         p.body[vxdelta::kBodyDescriptions].clear();
         return p.bytes();
     }},
    {"ElementCountBeyondDescriptions", vxdelta::C_BAD_ENSEMBLE_HEADER,
     [] {
         HandPatch p = Plain();
         // A count of 200, but only one varint follows it.
         p.body[vxdelta::kBodyDescriptions] = Concat({Varint(200), Varint(1)});
         return p.bytes();
     }},
    {"ElementKind0", vxdelta::C_BAD_ENSEMBLE_HEADER, [] { return OneElement(0, 0, 10).bytes(); }},
    {"ElementKind8", vxdelta::C_BAD_ENSEMBLE_HEADER, [] { return OneElement(8, 0, 10).bytes(); }},
    {"DescriptionsNotConsumed", vxdelta::C_BAD_ENSEMBLE_HEADER,
     [] {
         HandPatch p = Plain();
         // A count of 0 followed by a spare varint: descriptions must be read to their end.
         p.body[vxdelta::kBodyDescriptions] = Concat({Varint(0), Varint(0)});
         return p.bytes();
     }},
    {"ElementBeyondOldFile", vxdelta::C_BAD_BASE,
     [] { return OneElement(1, 10, kSize - 9).bytes(); }},
    {"ElementStartsBeyondOldFile", vxdelta::C_BAD_BASE,
     [] { return OneElement(1, kSize + 1, 0).bytes(); }},
    {"ElementRangeMissing", vxdelta::C_BAD_BASE,
     [] {
         HandPatch p = OneElement(1, 0, 0);
         // Count 1 and kind 1 with no offset or length. The missing range reports C_BAD_BASE, not
         // a header status.
         p.body[vxdelta::kBodyDescriptions] = Concat({Varint(1), Varint(1)});
         return p.bytes();
     }},
    {"ElementNotAnExecutable", vxdelta::C_INPUT_NOT_RECOGNIZED,
     [] { return OneElement(1, 0, kSize).bytes(); }},
    {"ElementParametersNotEmpty", vxdelta::C_GENERAL_ERROR,
     [] {
         // Covers the whole old file, which isn't an executable. With the table layout shown in
         // RoundTripKeepsEachElementsStreams, the stream holds count 1, length 1 and the byte
         // 0x55. An element whose parameters are not empty gives C_GENERAL_ERROR.
         return WithCorrectedParameters(OneElement(1, 0, kSize), 1, FlatSet({Bytes{1, 1, 0x55}}));
     }},
    {"NestedCountAboveTen", vxdelta::C_STREAM_ERROR,
     [] { return WithCorrectedParameters(OneElement(1, 0, kSize), 1, FlatSet({Varint(11)})); }},
    {"NestedSetNamesMissingStream", vxdelta::C_STREAM_ERROR,
     [] {
         return WithCorrectedParameters(OneElement(1, 0, kSize), 1,
                                        vxdelta_test::SerializedSet({Bytes{2, 0, 0}}));
     }},
    {"NestedStreamTooShort", vxdelta::C_STREAM_ERROR,
     [] {
         // The table declares two streams of lengths 0 and 4, but no data follows it.
         return WithCorrectedParameters(OneElement(1, 0, kSize), 1, FlatSet({Bytes{2, 0, 4}}));
     }},
    {"CorrectedParametersNotASet", vxdelta::C_STREAM_ERROR,
     [] {
         // With zero elements, the corrected parameters must still form a stream set, and three
         // bytes of 9 do not.
         return WithCorrectedParameters(Plain(), 0, Bytes{9, 9, 9});
     }},
    {"CorrectedParametersLeftOver", vxdelta::C_STREAM_NOT_CONSUMED,
     [] { return WithCorrectedParameters(Plain(), 0, FlatSet({Bytes{0}})); }},
    {"ParameterCorrectionCorrupt", vxdelta::C_GENERAL_ERROR,
     [] {
         HandPatch p = Plain();
         // A single byte is no valid diff. The correction itself fails, giving C_GENERAL_ERROR
         // rather than a stream status.
         p.body[vxdelta::kBodyParameterCorrection] = Bytes{7};
         return p.bytes();
     }},
    {"CorrectedElementsNotASet", vxdelta::C_STREAM_ERROR,
     [] { return WithCorrectedElements(Bytes{1}); }},
    {"CorrectedElementsLeftOver", vxdelta::C_STREAM_NOT_CONSUMED,
     [] {
         // The corrected element set has an empty first stream and a second holding 4. The unread
         // byte is refused with C_STREAM_NOT_CONSUMED.
         return WithCorrectedElements(FlatSet({{}, Bytes{4}}));
     }},
    {"FinalCorrectionCorrupt", vxdelta::C_GENERAL_ERROR,
     [] {
         HandPatch p = Plain();
         p.body[vxdelta::kBodyFinalCorrection] = Bytes{0, 5};
         return p.bytes();
     }},
    {"ResultChecksumMismatch", vxdelta::C_BAD_ENSEMBLE_CRC,
     [] {
         HandPatch p = Plain();
         // Every stream decodes and the file is built. Only the final comparison with the stored
         // target checksum fails, so the result is checked after building.
         p.targetChecksum ^= 1;
         return p.bytes();
     }},
};

class EnsembleApplyFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(EnsembleApplyFailure, ReturnsItsStatus) {
    const FailureCase &c = GetParam();
    // Only the status is compared. Each run rebuilds the old file and the patch from its row.
    EXPECT_EQ(Apply(c.old(), c.patch()), c.expected);
}

// Test names come from the row names, so these must be unique and fit gtest's name rules.
INSTANTIATE_TEST_SUITE_P(Statuses, EnsembleApplyFailure, ::testing::ValuesIn(kFailureCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(EnsembleApply, PatchWithoutElementsCorrectsTheOldFileAlone) {
    Bytes result;
    // Without elements, the final correction alone turns OldFile into the 3040 bytes of NewFile.
    ASSERT_EQ(Apply(OldFile(), Plain().bytes(), &result), vxdelta::C_OK);
    EXPECT_EQ(result, NewFile());
}

TEST(EnsembleApply, OversizedFinalInputPredictionIsOnlyAHint) {
    HandPatch p = Plain();
    // The largest 32-bit value still applies. The predicted final input size neither refuses the
    // patch nor has to match.
    p.finalInputSize = 0xFFFFFFFF;
    Bytes result;
    ASSERT_EQ(Apply(OldFile(), p.bytes(), &result), vxdelta::C_OK);
    EXPECT_EQ(result, NewFile());
}

TEST(EnsembleApply, ExtraBodyStreamsAreAllowed) {
    HandPatch p = Plain();
    // A fifth body stream is ignored, not refused.
    p.body.push_back(Bytes{1, 2});
    Bytes result;
    ASSERT_EQ(Apply(OldFile(), p.bytes(), &result), vxdelta::C_OK);
    EXPECT_EQ(result, NewFile());
}

TEST(NestedStreamSets, RoundTripKeepsEachElementsStreams) {
    vxdelta::StreamSet first;
    // Streams 0 and 2 are written and stream 1 is left empty, so the first table counts 3 streams,
    // with 0 as the middle length.
    ASSERT_TRUE(first.stream(0).write("ab", 2));
    ASSERT_TRUE(first.stream(2).write("xyz", 3));
    vxdelta::StreamSet empty;
    vxdelta::StreamSet accumulator;
    ASSERT_TRUE(vxdelta::WriteNestedSet(first, &accumulator));
    ASSERT_TRUE(vxdelta::WriteNestedSet(empty, &accumulator));
    // Table of the first element (c = 3, lengths 2 0 3), its stream 0, then
    // the empty element's table (c = 0).
    EXPECT_EQ(vxdelta_test::Contents(accumulator.stream(0)), (Bytes{3, 2, 0, 3, 'a', 'b', 0}));

    vxdelta::WriteStream flat;
    ASSERT_TRUE(accumulator.serialize(&flat));
    vxdelta::ReadStreamSet reading;
    ASSERT_TRUE(reading.init(flat.data(), flat.length()));
    vxdelta::ReadStreamSet element;
    ASSERT_TRUE(vxdelta::ReadNestedSet(&reading, &element));
    // The reader exposes kMaxStreamSetStreams streams although the table counted 3. Stream 1 reads
    // back empty.
    EXPECT_EQ(element.count(), vxdelta::kMaxStreamSetStreams);
    EXPECT_EQ(element.stream(0)->remaining(), 2U);
    EXPECT_EQ(element.stream(1)->remaining(), 0U);
    EXPECT_EQ(element.stream(2)->remaining(), 3U);
    // The second, empty element's table is still unread.
    EXPECT_FALSE(reading.consumed());
    ASSERT_TRUE(vxdelta::ReadNestedSet(&reading, &element));
    EXPECT_TRUE(element.consumed());
    EXPECT_TRUE(reading.consumed());
    // With both tables read, a third read fails instead of yielding an empty set.
    EXPECT_FALSE(vxdelta::ReadNestedSet(&reading, &element));
}

TEST(NestedStreamSets, SetWithoutStreamsIsRefused) {
    // The flat set parses but has no stream 0 to hold a table, so ReadNestedSet refuses it.
    const Bytes flat = vxdelta_test::SerializedSet({});
    vxdelta::ReadStreamSet reading;
    ASSERT_TRUE(reading.init(flat.data(), flat.size()));
    vxdelta::ReadStreamSet element;
    EXPECT_FALSE(vxdelta::ReadNestedSet(&reading, &element));
}

// The file entry point, with real files in the test's temporary directory.
class EnsembleApplyFiles : public ::testing::Test {
protected:
    // Each test starts from a valid old file and patch, with no new file left by an earlier test,
    // so Exists reflects only this test's run.
    void SetUp() override {
        vxdelta_test::WriteFile(m_Old, OldFile());
        vxdelta_test::WriteFile(m_Patch, Plain().bytes());
        std::remove(m_New.c_str());
    }
    vxdelta::Status applyTo(const std::string &newPath) const {
        return vxdelta::ApplyEnsemblePatchFiles(m_Old.c_str(), m_Patch.c_str(), newPath.c_str());
    }
    const std::string m_Old = vxdelta_test::TempPath("files.old");
    const std::string m_Patch = vxdelta_test::TempPath("files.patch");
    const std::string m_New = vxdelta_test::TempPath("files.new");
};

// A path counts as existing when MappedFile can open it.
bool Exists(const std::string &path) {
    vxdelta::MappedFile file;
    return file.open(path.c_str());
}

TEST_F(EnsembleApplyFiles, WritesTheVerifiedNewFile) {
    ASSERT_EQ(applyTo(m_New), vxdelta::C_OK);
    EXPECT_EQ(vxdelta_test::ReadFile(m_New), NewFile());
}

TEST_F(EnsembleApplyFiles, MissingInputs) {
    const std::string missing = vxdelta_test::TempPath("absent");
    // The two missing inputs give different statuses: C_READ_OPEN_ERROR for the patch,
    // C_READ_ERROR for the old file.
    EXPECT_EQ(vxdelta::ApplyEnsemblePatchFiles(m_Old.c_str(), missing.c_str(), m_New.c_str()),
              vxdelta::C_READ_OPEN_ERROR);
    EXPECT_EQ(vxdelta::ApplyEnsemblePatchFiles(missing.c_str(), m_Patch.c_str(), m_New.c_str()),
              vxdelta::C_READ_ERROR);
    // Neither failed run creates the new file.
    EXPECT_FALSE(Exists(m_New));
}

TEST_F(EnsembleApplyFiles, HeaderIsCheckedBeforeTheOldFileIsOpened) {
    // A patch of only the magic. The old file is missing too, yet the version error comes back, so
    // the header is read before the old file is opened.
    vxdelta_test::WriteFile(m_Patch, Varint(vxdelta::kEnsembleMagic));
    const std::string missing = vxdelta_test::TempPath("absent");
    EXPECT_EQ(vxdelta::ApplyEnsemblePatchFiles(missing.c_str(), m_Patch.c_str(), m_New.c_str()),
              vxdelta::C_BAD_ENSEMBLE_VERSION);
}

TEST_F(EnsembleApplyFiles, FailedPatchLeavesNoNewFile) {
    // Applying fails at the old file's checksum, and no partly written new file remains.
    vxdelta_test::WriteFile(m_Old, ChangedOldFile());
    EXPECT_EQ(applyTo(m_New), vxdelta::C_BAD_ENSEMBLE_CRC);
    EXPECT_FALSE(Exists(m_New));
}

TEST_F(EnsembleApplyFiles, UnwritableNewPathGivesFour) {
    // The directory doesn't exist, so the output can't be created.
    const std::string unwritable = vxdelta_test::TempPath("no-such-dir/new");
    EXPECT_EQ(applyTo(unwritable), vxdelta::C_READ_ERROR);
    // Also when the result is empty: the file must still be created.
    vxdelta_test::WriteFile(m_Patch, PlainPatch(OldFile(), Bytes()).bytes());
    EXPECT_EQ(applyTo(unwritable), vxdelta::C_READ_ERROR);
    // The same empty-result patch applies to a writable path and leaves an empty file.
    ASSERT_EQ(applyTo(m_New), vxdelta::C_OK);
    EXPECT_TRUE(vxdelta_test::ReadFile(m_New).empty());
}

// Patches that build far more than the signed size of the file they are
// said to rebuild: a body of 4 MiB packed into a few hundred bytes, and a
// final correction declaring more new data than the limit while its body
// still fits the share that intermediates get.
struct OversizedPatch {
    const char *name;
    // Length of the all-zero new file the patch rebuilds. Zeros pack into a small body.
    size_t newSize;
    // Output limit passed to setLimit, or to the Within entry point.
    size_t limit;
    // Exact text expected as the first logged message.
    std::string refusal;
};

std::ostream &operator<<(std::ostream &out, const OversizedPatch &p) {
    return out << p.name;
}

class OversizedPatchTest : public ::testing::TestWithParam<OversizedPatch> {
protected:
    Bytes patch() const { return PlainPatch(OldFile(), Bytes(GetParam().newSize, 0)).bytes(); }
};

TEST_P(OversizedPatchTest, IsRefusedWithTheFiguresBeforeBuildingTheFile) {
    const OversizedPatch &p = GetParam();
    vxdelta::WriteStream out;
    out.setLimit(p.limit);
    vxdelta_test::MessageLog log;
    EXPECT_EQ(vxdelta::ApplyEnsemblePatchStreams(vxdelta_test::View(OldFile()),
                                                 vxdelta_test::View(patch()), &out),
              vxdelta::C_OUTPUT_LIMIT);
    // No output buffer is ever allocated: the refusal comes before the file is built.
    EXPECT_EQ(out.data(), nullptr);
    ASSERT_FALSE(log.messages.empty());
    EXPECT_EQ(log.messages.front(), p.refusal);
}

TEST_P(OversizedPatchTest, FileEntryPointWritesNothing) {
    const std::string oldPath = vxdelta_test::TempPath("oversized.old");
    const std::string patchPath = vxdelta_test::TempPath("oversized.patch");
    const std::string newPath = vxdelta_test::TempPath("oversized.new");
    vxdelta_test::WriteFile(oldPath, OldFile());
    vxdelta_test::WriteFile(patchPath, patch());
    std::remove(newPath.c_str());
    EXPECT_EQ(vxdelta::ApplyEnsemblePatchFilesWithin(oldPath.c_str(), patchPath.c_str(),
                                                     newPath.c_str(), GetParam().limit),
              vxdelta::C_OUTPUT_LIMIT);
    EXPECT_FALSE(Exists(newPath));
    // Without a limit the same patch applies: only the limit refused it.
    EXPECT_EQ(vxdelta::ApplyEnsemblePatchFiles(oldPath.c_str(), patchPath.c_str(), newPath.c_str()),
              vxdelta::C_OK);
}

// In the first row the section declares 4194381 bytes for a new file of 4194304, and the
// intermediate share shown is 1310720 = 20 × 65536. In the second row the body stays under that
// share, and the byte diff is refused at the limit itself, 600000 > 65536.
INSTANTIATE_TEST_SUITE_P(
    Table, OversizedPatchTest,
    ::testing::Values(
        OversizedPatch{
            "bodyBeyondItsShare", size_t{4} << 20, 65536,
            "LZMA2 section declares 4194381 bytes, more than the limit of 1310720 bytes"},
        OversizedPatch{"newFileBeyondTheLimit", 600000, 65536,
                       "Byte diff declares 600000 bytes, more than the limit of 65536 bytes"}),
    [](const auto &info) { return std::string(info.param.name); });

// The limit is inclusive: 3040 applies and 3039 gives C_OUTPUT_LIMIT.
TEST(EnsembleApplyLimit, LimitOfExactlyTheNewFilesSizeApplies) {
    Bytes result;
    vxdelta::WriteStream out;
    out.setLimit(NewFile().size());
    ASSERT_EQ(vxdelta::ApplyEnsemblePatchStreams(vxdelta_test::View(OldFile()),
                                                 vxdelta_test::View(Plain().bytes()), &out),
              vxdelta::C_OK);
    EXPECT_EQ(vxdelta_test::Contents(out), NewFile());
    vxdelta::WriteStream tight;
    tight.setLimit(NewFile().size() - 1);
    EXPECT_EQ(vxdelta::ApplyEnsemblePatchStreams(vxdelta_test::View(OldFile()),
                                                 vxdelta_test::View(Plain().bytes()), &tight),
              vxdelta::C_OUTPUT_LIMIT);
}

}  // namespace
