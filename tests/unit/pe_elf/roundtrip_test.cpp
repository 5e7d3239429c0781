// Every fixture kind through detection, the program pipeline and the
// container tool: the bytes must come back unchanged, and the container must
// really store the disassembled form.
#include <gtest/gtest.h>

#include "container.h"
#include "disassembler_factory.h"
#include "pe_elf_support.h"

namespace pe_elf_test {
namespace {

using vxdelta::ExeType;

class FixtureRoundTrip : public ::testing::TestWithParam<FixtureFile> {};

// Detection must report the fixture's recorded kind and a length equal to the whole file, so no
// trailing bytes lie outside what it claims. The reassembled image must then match the input byte
// for byte, with both sizes printed on a mismatch.
TEST_P(FixtureRoundTrip, DetectsKindAndReassemblesTheImage) {
    const FixtureFile &fixture = GetParam();
    const Bytes image = LoadFile(fixture.path);
    ASSERT_FALSE(image.empty()) << fixture.path;
    ExeType kind = vxdelta::EXE_UNKNOWN;
    size_t length = 0;
    ASSERT_EQ(vxdelta::DetectExeType(image.data(), image.size(), &kind, &length), vxdelta::C_OK);
    EXPECT_EQ(kind, fixture.kind);
    EXPECT_EQ(length, image.size());
    bool ok = false;
    const Bytes assembled = Reassemble(image, &ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(assembled == image) << "assembled " << assembled.size() << " of " << image.size();
}

// A matching restored file is not enough: the directive must be kDirectiveDisAndDiff, so a fixture
// the tool stores some other way fails here.
TEST_P(FixtureRoundTrip, ContainerStoresProgramAndRestoresFile) {
    const FixtureFile &fixture = GetParam();
    const Bytes image = LoadFile(fixture.path);
    uint32_t directive = 0;
    const Bytes restored = ToolRoundTrip(image, fixture.label, &directive);
    EXPECT_EQ(directive, vxdelta::kDirectiveDisAndDiff);
    EXPECT_TRUE(restored == image);
}

// gtest needs each test name to be unique and made of letters, digits and underscores only, so the
// fixture labels must keep to that.
std::string FixtureName(const ::testing::TestParamInfo<FixtureFile> &info) {
    return info.param.label;
}

INSTANTIATE_TEST_SUITE_P(AllKinds, FixtureRoundTrip, ::testing::ValuesIn(AllFixtureFiles()),
                         FixtureName);

}  // namespace
}  // namespace pe_elf_test
