#include "file_io.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using vxdelta_test::Bytes;

struct DropCase {
    const char *name;
    bool mapped;  // the bytes come from a mapped file, else from the heap
    size_t from;
    size_t to;
};

class DropMappedPagesTest : public ::testing::TestWithParam<DropCase> {};

// Dropping pages is only a memory hint: a mapped file's bytes read the same
// afterwards (from the file again), and memory no file backs is never
// touched (dropping a heap page would zero it).
TEST_P(DropMappedPagesTest, BytesReadTheSameAfterwards) {
    const DropCase &c = GetParam();
    const Bytes data = vxdelta_test::RandomBytes(size_t{3} << 20, 47);
    const std::string path = vxdelta_test::TempPath(std::string("dropped.") + c.name);
    vxdelta_test::WriteFile(path, data);
    vxdelta::MappedFile file;
    ASSERT_TRUE(file.open(path.c_str()));
    Bytes heap = data;
    const uint8_t *bytes = c.mapped ? file.data() : heap.data();
    ASSERT_EQ(Bytes(bytes, bytes + data.size()), data);
    vxdelta::DropMappedPages(bytes + c.from, bytes + c.to);
    EXPECT_EQ(Bytes(bytes, bytes + data.size()), data);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DropMappedPagesTest,
    ::testing::Values(DropCase{"mappedWhole", true, 0, size_t{3} << 20},
                      DropCase{"mappedMiddle", true, 5000, (size_t{2} << 20) + 123},
                      DropCase{"mappedWithinOnePage", true, 10, 20},
                      DropCase{"heapWhole", false, 0, size_t{3} << 20},
                      DropCase{"heapMiddle", false, 5000, (size_t{2} << 20) + 123}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
