// Ensemble patches between two builds of the same program, for every
// executable kind of the fixtures and for universal Mach-O files: the
// front end's patch applies back byte for byte, and so does a patch that is
// made to go through the element pipeline.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ensemble_format.h"
#include "ensemble_generator.h"
#include "patch_builder.h"
#include "test_support.h"
#include "vxdelta.h"
#include "vxm_macho_fixtures.h"
#include "vxm_pe_elf_fixtures.h"

namespace {

using vxdelta_test::Bytes;
using vxdelta_test::ReadFile;

struct ExecutablePair {
    std::string name;
    std::string v1;
    std::string v2;
    int elements;  // recognised images that pair up
};

std::ostream &operator<<(std::ostream &out, const ExecutablePair &pair) {
    return out << pair.name;
}

std::vector<ExecutablePair> Pairs() {
    std::vector<ExecutablePair> pairs;
    for (const auto &fixture : vxm_pe_elf_fixtures::kFixtures) {
        pairs.push_back({fixture.name, fixture.v1, fixture.v2, 1});
    }
    pairs.push_back({"macho_x64", vxm_macho_fixtures::kAppV1, vxm_macho_fixtures::kAppV2, 1});
    // x86-64 and i386 slices pair up; the arm64 slice is not recognised.
    pairs.push_back({"universal", vxm_macho_fixtures::kUniversal, ENSEMBLE_UNIVERSAL_V2, 2});
    return pairs;
}

int RunTool(const std::string &arguments) {
    const std::string command =
        std::string(VXDELTA_TOOL_PATH) + " " + arguments + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Q(const std::string &path) {
    return "'" + path + "'";
}

class ExecutableRoundTrip : public ::testing::TestWithParam<ExecutablePair> {
protected:
    /// Reads the pair into old_ and new_ and builds their patch with
    /// elements into patch_.
    void MakeElementPatch() {
        const ExecutablePair &pair = GetParam();
        old_ = ReadFile(pair.v1);
        new_ = ReadFile(pair.v2);
        ASSERT_EQ(vxdelta::GenerateEnsemblePatch(vxdelta_test::View(old_), vxdelta_test::View(new_),
                                                 &patch_, vxdelta::ElementUse::kAlways),
                  vxdelta::C_OK);
    }

    Bytes old_;
    Bytes new_;
    vxdelta::WriteStream patch_;
};

TEST_P(ExecutableRoundTrip, ToolPatchAppliesByteForByte) {
    const ExecutablePair &pair = GetParam();
    const std::string patch = vxdelta_test::TempPath(pair.name + ".patch");
    const std::string out = vxdelta_test::TempPath(pair.name + ".out");
    for (const char *option : {"", "--format 1 ", "--format 2 "}) {
        SCOPED_TRACE(option);
        std::remove(out.c_str());
        ASSERT_EQ(RunTool("patch " + std::string(option) + Q(pair.v1) + " " + Q(pair.v2) + " " +
                          Q(patch)),
                  0);
        ASSERT_EQ(RunTool("apply " + Q(pair.v1) + " " + Q(patch) + " " + Q(out)), 0);
        EXPECT_EQ(ReadFile(out), ReadFile(pair.v2));
    }
}

// Each format's patch names its format in the header, goes through the
// element pipeline and applies back byte for byte.
TEST_P(ExecutableRoundTrip, EachFormatsElementPatchAppliesByteForByte) {
    const ExecutablePair &pair = GetParam();
    const Bytes oldFile = ReadFile(pair.v1);
    const Bytes newFile = ReadFile(pair.v2);
    for (vxdelta::PatchFormat format :
         {vxdelta::PatchFormat::kFormat1, vxdelta::PatchFormat::kFormat2}) {
        SCOPED_TRACE(static_cast<int>(format));
        vxdelta::WriteStream patch;
        ASSERT_EQ(
            vxdelta::GenerateEnsemblePatch(vxdelta_test::View(oldFile), vxdelta_test::View(newFile),
                                           &patch, vxdelta::ElementUse::kAlways, format),
            vxdelta::C_OK);
        vxdelta::ReadStream header = patch.reader();
        vxdelta::EnsembleHeader parsed;
        ASSERT_EQ(vxdelta::ReadEnsembleHeader(&header, &parsed), vxdelta::C_OK);
        EXPECT_EQ(parsed.format, format);
        EXPECT_EQ(ensemble_test::ElementsIn(vxdelta_test::Contents(patch)), pair.elements);
        vxdelta::WriteStream rebuilt;
        ASSERT_EQ(vxdelta::ApplyEnsemblePatchStreams(vxdelta_test::View(oldFile), patch.reader(),
                                                     &rebuilt),
                  vxdelta::C_OK);
        EXPECT_EQ(vxdelta_test::Contents(rebuilt), newFile);
    }
}

TEST_P(ExecutableRoundTrip, ElementPipelineAppliesByteForByte) {
    ASSERT_NO_FATAL_FAILURE(MakeElementPatch());
    EXPECT_EQ(ensemble_test::ElementsIn(vxdelta_test::Contents(patch_)), GetParam().elements);
    vxdelta::WriteStream rebuilt;
    ASSERT_EQ(
        vxdelta::ApplyEnsemblePatchStreams(vxdelta_test::View(old_), patch_.reader(), &rebuilt),
        vxdelta::C_OK);
    EXPECT_EQ(vxdelta_test::Contents(rebuilt), new_);
}

// The installation passes the new file's signed size as the output limit:
// every intermediate of the element pipeline must fit the share it allows.
TEST_P(ExecutableRoundTrip, ElementPipelineFitsTheNewFilesSizeAsLimit) {
    ASSERT_NO_FATAL_FAILURE(MakeElementPatch());
    vxdelta::WriteStream rebuilt;
    rebuilt.setLimit(new_.size());
    ASSERT_EQ(
        vxdelta::ApplyEnsemblePatchStreams(vxdelta_test::View(old_), patch_.reader(), &rebuilt),
        vxdelta::C_OK);
    EXPECT_EQ(vxdelta_test::Contents(rebuilt), new_);
    vxdelta::WriteStream tight;
    tight.setLimit(new_.size() - 1);
    EXPECT_EQ(vxdelta::ApplyEnsemblePatchStreams(vxdelta_test::View(old_), patch_.reader(), &tight),
              vxdelta::C_OUTPUT_LIMIT);
}

// From files, the old file's and the patch's mapped pages are dropped as
// they are read, and the body is decoded again after the transform of the old
// elements: the file entry point gives the same file, and refuses a tight
// limit without writing one.
TEST_P(ExecutableRoundTrip, ElementPipelineAppliesFromFiles) {
    ASSERT_NO_FATAL_FAILURE(MakeElementPatch());
    const std::string name = GetParam().name;
    const std::string oldPath = vxdelta_test::TempPath(name + ".files.old");
    const std::string patchPath = vxdelta_test::TempPath(name + ".files.patch");
    vxdelta_test::WriteFile(oldPath, old_);
    vxdelta_test::WriteFile(patchPath, vxdelta_test::Contents(patch_));
    struct Case {
        const char *name;
        uint64_t limit;
        vxdelta::Status status;
    };
    for (const Case &c : {Case{"the new file's size", new_.size(), vxdelta::C_OK},
                          Case{"one byte less", new_.size() - 1, vxdelta::C_OUTPUT_LIMIT}}) {
        SCOPED_TRACE(c.name);
        const std::string newPath = vxdelta_test::TempPath(name + ".files.new");
        std::remove(newPath.c_str());
        ASSERT_EQ(vxdelta::ApplyEnsemblePatchFilesWithin(oldPath.c_str(), patchPath.c_str(),
                                                         newPath.c_str(), c.limit),
                  c.status);
        std::FILE *written = std::fopen(newPath.c_str(), "rb");
        EXPECT_EQ(written != nullptr, c.status == vxdelta::C_OK);
        if (written != nullptr) {
            std::fclose(written);
            EXPECT_EQ(ReadFile(newPath), new_);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ExecutableRoundTrip, ::testing::ValuesIn(Pairs()),
                         [](const auto &info) { return info.param.name; });

TEST(ExecutablePatch, KindsThatDoNotPairGiveAPatchWithoutElements) {
    const Bytes old = ReadFile(vxm_macho_fixtures::kAppV1);
    const Bytes newData = ReadFile(vxm_pe_elf_fixtures::kFixtures[0].v2);
    vxdelta::WriteStream patch;
    ASSERT_EQ(vxdelta::GenerateEnsemblePatch(vxdelta_test::View(old), vxdelta_test::View(newData),
                                             &patch, vxdelta::ElementUse::kAlways),
              vxdelta::C_OK);
    EXPECT_EQ(ensemble_test::ElementsIn(vxdelta_test::Contents(patch)), 0);
    vxdelta::WriteStream rebuilt;
    ASSERT_EQ(vxdelta::ApplyEnsemblePatchStreams(vxdelta_test::View(old), patch.reader(), &rebuilt),
              vxdelta::C_OK);
    EXPECT_EQ(vxdelta_test::Contents(rebuilt), newData);
}

}  // namespace
