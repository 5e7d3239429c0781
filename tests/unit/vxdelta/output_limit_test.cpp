// The output limit of container decoding: a container or byte diff that
// declares more than its output may hold is refused before the buffer is
// allocated, and a limited stream never grows beyond its limit.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "bytediff.h"
#include "checksum.h"
#include "container.h"
#include "test_support.h"
#include "vxdelta.h"

namespace {

using vxdelta_test::Bytes;
using vxdelta_test::Concat;
using vxdelta_test::MessageLog;
using vxdelta_test::ReadFile;
using vxdelta_test::Section;
using vxdelta_test::TempPath;
using vxdelta_test::ToBytes;
using vxdelta_test::Varint;
using vxdelta_test::WriteFile;

// Concatenates the magic, the checksum of data, the directive and the section. The checksum comes
// from data rather than from the section, so a section that decodes to other bytes makes the
// container damaged; DamageIsNotReportedAsTheLimit relies on this.
Bytes Container(uint32_t directive, const Bytes &data, const Bytes &section) {
    return Concat({Varint(vxdelta::kContainerMagic),
                   Varint(vxdelta::FileChecksum(data.data(), data.size())), Varint(directive),
                   section});
}

// A method 0 diff without header that rebuilds data from inserted bytes alone.
Bytes InsertingDiff(const Bytes &data) {
    // Every size figure of this diff derives from size. For the table's 53-byte text, the control
    // stream carries 106 and the diff declares 53, which produces the refusal message against a
    // limit of 20.
    const auto size = static_cast<uint32_t>(data.size());
    const Bytes control = Concat({Varint(0), Varint(size * 2), Varint(0)});
    return Concat({{0},
                   Varint(size),
                   Varint(static_cast<uint32_t>(control.size())),
                   Varint(0),
                   Varint(size),
                   control,
                   data});
}

// The stored program of the image "AB" (see container_test.cpp).
Bytes ProgramSet() {
    return vxdelta_test::SerializedSet(
        {{0, 0}, {1, 1}, {2, 'A', 'B'}, {0}, {0}, {0}, {0}, {1, 2}, {}, {}});
}

// One table row: the name used for test names and printing, the container to decode, and the
// output limit passed to the stream or to the file entry point.
struct HostileContainer {
    const char *name;
    Bytes container;
    size_t limit;
    // The refusal's log line, naming what declared how much and the limit.
    std::string message;
};

// Lets gtest print a row by its name instead of dumping the container's bytes.
std::ostream &operator<<(std::ostream &out, const HostileContainer &c) {
    return out << c.name;
}

// 2 MiB of zeros packs into a few hundred bytes: the bomb's shape, and more
// than the 1 MiB that intermediates get beyond four times a small limit.
const Bytes &Zeros() {
    // Static, so the 2097152 bytes (2 << 20) are built once and shared by every row and by the
    // byte diff test. That figure is the one the expected messages name.
    static const Bytes zeros(size_t{2} << 20, 0);
    return zeros;
}

// For directive 2, the limit on the decoded section is InnerLimit(4096): 4 * 4096 + 1048576 =
// 1064960. This is why the second row names that figure while the first names 4096.
std::vector<HostileContainer> HostileContainers() {
    const Bytes text = ToBytes("a small file that a diff rebuilds from inserted bytes");
    // A set of two streams, the program and then the diff, as a directive 2 section holds them.
    const Bytes disAndDiff = vxdelta_test::SerializedSet({ProgramSet(), InsertingDiff(text)});
    return {
        {"plainSectionBeyondTheLimit", Container(1, Zeros(), Section(Zeros())), 4096,
         "LZMA2 section declares 2097152 bytes, more than the limit of 4096 bytes"},
        // The decoded section of programs and diff may be a few times the
        // output, not more.
        {"programSectionBeyondItsShare", Container(2, Zeros(), Section(Zeros())), 4096,
         "LZMA2 section declares 2097152 bytes, more than the limit of 1064960 bytes"},
        {"diffDeclaringMoreThanTheLimit", Container(2, text, Section(disAndDiff)), 20,
         "Byte diff declares 53 bytes, more than the limit of 20 bytes"},
    };
}

class HostileContainerTest : public ::testing::TestWithParam<HostileContainer> {};

TEST_P(HostileContainerTest, IsRefusedBeforeTheOutputIsAllocated) {
    const HostileContainer &c = GetParam();
    vxdelta::WriteStream out;
    out.setLimit(c.limit);
    MessageLog log;
    // Reading the global counter first makes the check a difference of one, so refusals from
    // earlier tests do not matter.
    const unsigned refusals = vxdelta::LimitRefusals();
    EXPECT_FALSE(vxdelta::DecompressBuffer(c.container.data(), c.container.size(), &out));
    // A null buffer shows the refusal came before any allocation sized by the declared figure.
    EXPECT_EQ(out.data(), nullptr);
    EXPECT_EQ(vxdelta::LimitRefusals(), refusals + 1);
    ASSERT_FALSE(log.messages.empty());
    EXPECT_EQ(log.messages.front(), c.message);
}

TEST_P(HostileContainerTest, FileEntryPointReportsTheLimitAndWritesNothing) {
    const HostileContainer &c = GetParam();
    const std::string input = TempPath(std::string(c.name) + ".in");
    const std::string output = TempPath(std::string(c.name) + ".out");
    WriteFile(input, c.container);
    // Prefilling the output lets the test see that a refused decode leaves an existing file
    // untouched.
    WriteFile(output, ToBytes("previous"));
    MessageLog log;
    EXPECT_EQ(vxdelta::DecompressFileWithin(input.c_str(), output.c_str(), c.limit),
              vxdelta::C_OUTPUT_LIMIT);
    EXPECT_EQ(ReadFile(output), ToBytes("previous"));
}

// Each instance is named after its row, so a failure shows which hostile container got through.
INSTANTIATE_TEST_SUITE_P(Table, HostileContainerTest, ::testing::ValuesIn(HostileContainers()),
                         [](const auto &info) { return std::string(info.param.name); });

// 70000 random bytes decode with a limit of exactly 70000 but are refused at 69999, so the limit
// is inclusive.
TEST(DecompressFileWithin, LimitOfExactlyTheFilesSizeDecodes) {
    const Bytes data = vxdelta_test::RandomBytes(70000, 7);
    const std::string input = TempPath("exact.in");
    const std::string output = TempPath("exact.out");
    WriteFile(input, Container(1, data, Section(data)));
    ASSERT_EQ(vxdelta::DecompressFileWithin(input.c_str(), output.c_str(), data.size()),
              vxdelta::C_OK);
    EXPECT_EQ(ReadFile(output), data);
    // The output is removed first so that reading it back as empty shows the refused run wrote no
    // content.
    std::remove(output.c_str());
    EXPECT_EQ(vxdelta::DecompressFileWithin(input.c_str(), output.c_str(), data.size() - 1),
              vxdelta::C_OUTPUT_LIMIT);
    EXPECT_EQ(ReadFile(output), Bytes());
}

// A checksum over "other" and a missing input file are each well within the limit of 1000, and
// they must keep their own codes rather than C_OUTPUT_LIMIT.
TEST(DecompressFileWithin, DamageIsNotReportedAsTheLimit) {
    const Bytes data = ToBytes("hello container");
    const std::string input = TempPath("damaged.in");
    const std::string output = TempPath("damaged.out");
    WriteFile(input, Container(1, ToBytes("other"), Section(data)));
    EXPECT_EQ(vxdelta::DecompressFileWithin(input.c_str(), output.c_str(), 1000),
              vxdelta::C_STREAM_ERROR);
    EXPECT_EQ(vxdelta::DecompressFileWithin(TempPath("absent").c_str(), output.c_str(), 1000),
              vxdelta::C_READ_OPEN_ERROR);
}

TEST(ByteDiffLimit, DiffDeclaringMoreThanTheOutputsLimitIsNotDecoded) {
    // A diff whose body is one section of zeros declaring 2 MiB of new data.
    vxdelta::WriteStream diff;
    // A diff from empty old data to 2 MiB of zeros, packed as one section. Applying it against a 1
    // << 20 = 1048576 limit must fail before allocating.
    ASSERT_TRUE(vxdelta::GenerateByteDiff(vxdelta_test::View({}), vxdelta_test::View(Zeros()),
                                          &diff, false, vxdelta::kByteDiffSingleSection));
    vxdelta::ReadStream patch = diff.reader();
    vxdelta::WriteStream out;
    out.setLimit(1 << 20);
    MessageLog log;
    EXPECT_FALSE(vxdelta::ApplyByteDiff(vxdelta_test::View({}), &patch, &out, false));
    EXPECT_EQ(out.data(), nullptr);
    ASSERT_FALSE(log.messages.empty());
    EXPECT_EQ(log.messages.front(),
              "Byte diff declares 2097152 bytes, more than the limit of 1048576 bytes");
}

TEST(WriteStreamLimit, GrowthStopsAtTheLimitAndNamesTheFigures) {
    vxdelta::WriteStream out;
    out.setLimit(1000);
    const Bytes block(600, 1);
    MessageLog log;
    // 600 + 400 bytes fill the limit of 1000 exactly, and reaching it logs nothing.
    ASSERT_TRUE(out.write(block.data(), block.size()));
    ASSERT_TRUE(out.write(block.data(), 400));
    EXPECT_TRUE(log.messages.empty());
    // The capacity may carry the decoders' slack beyond the limit, no more.
    EXPECT_TRUE(out.reserve(1000 + vxdelta::kLimitSlack));
    // Length 1000 plus kLimitSlack + 1 needs one byte beyond the slack. The failure frees the
    // buffer and logs exactly one line with both figures.
    EXPECT_FALSE(out.write(block.data(), vxdelta::kLimitSlack + 1));
    EXPECT_TRUE(out.failed());
    EXPECT_EQ(out.data(), nullptr);
    ASSERT_EQ(log.messages.size(), 1U);
    EXPECT_EQ(log.messages.front(), "a decoded buffer needs " +
                                        std::to_string(1000 + vxdelta::kLimitSlack + 1) +
                                        " bytes, more than its limit of 1000 bytes");
}

TEST(WriteStreamLimit, ReserveBeyondTheLimitAllocatesNothing) {
    vxdelta::WriteStream out;
    out.setLimit(1 << 20);
    // A 512 MiB reservation against a 1 MiB limit is refused outright: nothing is allocated and
    // the stream stays failed.
    EXPECT_FALSE(out.reserve(size_t{512} << 20));
    EXPECT_EQ(out.data(), nullptr);
    EXPECT_TRUE(out.failed());
}

TEST(WriteStreamLimit, IntermediateLimitsAreAMultipleOfTheOutputs) {
    // The inner limit is four times the output's limit plus 1 MiB: 1000 gives 4000 + 1048576.
    // kNoLimit stays unlimited, and four times kNoLimit / 3 would overflow, so the result
    // saturates at kNoLimit.
    EXPECT_EQ(vxdelta::InnerLimit(0), size_t{1} << 20);
    EXPECT_EQ(vxdelta::InnerLimit(1000), 4000 + (size_t{1} << 20));
    EXPECT_EQ(vxdelta::InnerLimit(vxdelta::kNoLimit), vxdelta::kNoLimit);
    EXPECT_EQ(vxdelta::InnerLimit(vxdelta::kNoLimit / 3), vxdelta::kNoLimit);
}

}  // namespace
