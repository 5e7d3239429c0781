// Installed updaters apply the patches they are sent with the disassembler
// they shipped with, so a patch of the first format must never change: the
// patches in golden/ were made from the executables beside them (builds of
// the PE/ELF fixtures, kept as files so that a new compiler cannot move
// them) and are reproduced here byte for byte, through the element pipeline.
#include <gtest/gtest.h>

#include <string>

#include "ensemble_generator.h"
#include "streams.h"
#include "test_support.h"
#include "vxdelta.h"

namespace {

using vxdelta_test::Bytes;
using vxdelta_test::Contents;
using vxdelta_test::ReadFile;
using vxdelta_test::View;

std::string GoldenPath(const std::string &name) {
    return std::string(ENSEMBLE_GOLDEN_DIR) + "/" + name;
}

class GoldenPatchTest : public ::testing::TestWithParam<const char *> {};

TEST_P(GoldenPatchTest, FirstFormatPatchIsReproducedAndApplies) {
    const std::string name = GetParam();
    const Bytes oldFile = ReadFile(GoldenPath(name + "_v1"));
    const Bytes newFile = ReadFile(GoldenPath(name + "_v2"));
    const Bytes golden = ReadFile(GoldenPath(name + ".format1.patch"));
    ASSERT_FALSE(oldFile.empty());
    ASSERT_FALSE(golden.empty());

    vxdelta::WriteStream patch;
    ASSERT_EQ(vxdelta::GenerateEnsemblePatch(View(oldFile), View(newFile), &patch,
                                             vxdelta::ElementUse::kAlways,
                                             vxdelta::PatchFormat::kFormat1),
              vxdelta::C_OK);
    EXPECT_EQ(Contents(patch), golden);

    vxdelta::WriteStream applied;
    ASSERT_EQ(vxdelta::ApplyEnsemblePatchStreams(View(oldFile), View(golden), &applied),
              vxdelta::C_OK);
    EXPECT_EQ(Contents(applied), newFile);
}

INSTANTIATE_TEST_SUITE_P(Executables, GoldenPatchTest, ::testing::Values("pe64", "elf64_x64_so"));

}  // namespace
