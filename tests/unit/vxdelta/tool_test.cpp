// The vxdelta front end as a user runs it: real files, exit statuses.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "test_support.h"

namespace {

using vxdelta_test::Bytes;
using vxdelta_test::ReadFile;
using vxdelta_test::TempPath;
using vxdelta_test::WriteFile;

// Runs the built tool through the shell with standard error discarded; returns its exit status
// when it exited normally and -1 when it was ended by a signal.
int RunTool(const std::string &arguments) {
    const std::string command = std::string(VXDELTA_TOOL_PATH) + " " + arguments + " 2>/dev/null";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The single quotes make the shell pass a temp path containing spaces as one argument.
std::string Q(const std::string &name) {
    return "'" + TempPath(name) + "'";
}

TEST(VxdeltaTool, DiffAndApplyDiffRoundTrip) {
    const Bytes old = vxdelta_test::RandomBytes(50000, 1);
    Bytes nw = old;
    nw.insert(nw.begin() + 1000, 300, 7);
    WriteFile(TempPath("t.old"), old);
    WriteFile(TempPath("t.new"), nw);
    // Each option set writes a fresh diff; apply-diff must get --header exactly when diff got it,
    // so "--method 1 --header" gives a header of "--header ".
    for (const char *options : {"", "--method 0", "--method 1 --header", "--header"}) {
        ASSERT_EQ(RunTool(std::string("diff ") + options + " " + Q("t.old") + " " + Q("t.new") +
                          " " + Q("t.diff")),
                  0)
            << options;
        const std::string header =
            std::string(options).find("--header") != std::string::npos ? "--header " : "";
        ASSERT_EQ(
            RunTool("apply-diff " + header + Q("t.old") + " " + Q("t.diff") + " " + Q("t.out")), 0);
        EXPECT_EQ(ReadFile(TempPath("t.out")), nw);
    }
    // The old file given as a headed diff is refused with status 1, the status for bad data; 2 is
    // kept for bad usage.
    EXPECT_EQ(RunTool("apply-diff --header " + Q("t.old") + " " + Q("t.old") + " " + Q("t.out")),
              1);
}

TEST(VxdeltaTool, CompressAndDecompressRoundTrip) {
    const Bytes data = vxdelta_test::RandomBytes(10000, 2);
    WriteFile(TempPath("c.in"), data);
    ASSERT_EQ(RunTool("compress --exe " + Q("c.in") + " " + Q("c.lz")), 0);
    ASSERT_EQ(RunTool("-v decompress " + Q("c.lz") + " " + Q("c.out")), 0);
    EXPECT_EQ(ReadFile(TempPath("c.out")), data);
    // Decompressing data that was never compressed fails with status 1.
    EXPECT_EQ(RunTool("decompress " + Q("c.in") + " " + Q("c.out2")), 1);
}

TEST(VxdeltaTool, OutputLimitOfDecompressAndApply) {
    const Bytes data = vxdelta_test::RandomBytes(10000, 3);
    WriteFile(TempPath("l.in"), data);
    ASSERT_EQ(RunTool("compress " + Q("l.in") + " " + Q("l.lz")), 0);
    // The limit bounds the output size: all 10000 decoded bytes fit a limit of 10000, a limit of
    // 9999 fails, and the failed run leaves no content in its output file.
    EXPECT_EQ(RunTool("decompress --limit 10000 " + Q("l.lz") + " " + Q("l.out")), 0);
    EXPECT_EQ(RunTool("decompress --limit 9999 " + Q("l.lz") + " " + Q("l.out2")), 1);
    EXPECT_TRUE(ReadFile(TempPath("l.out2")).empty());
    Bytes edited = data;
    edited[500] ^= 0x55;
    WriteFile(TempPath("l.new"), edited);
    ASSERT_EQ(RunTool("patch " + Q("l.in") + " " + Q("l.new") + " " + Q("l.patch")), 0);
    EXPECT_EQ(RunTool("apply --limit 10000 " + Q("l.in") + " " + Q("l.patch") + " " + Q("l.o")), 0);
    EXPECT_EQ(RunTool("apply --limit 9999 " + Q("l.in") + " " + Q("l.patch") + " " + Q("l.o2")), 1);
    // A negative or non-numeric limit is a usage error with status 2.
    EXPECT_EQ(RunTool("decompress --limit -1 " + Q("l.lz") + " " + Q("l.out")), 2);
    EXPECT_EQ(RunTool("apply --limit many " + Q("l.in") + " " + Q("l.patch") + " " + Q("l.o")), 2);
}

TEST(VxdeltaTool, BadUsageExitsWithTwo) {
    EXPECT_EQ(RunTool(""), 2);
    EXPECT_EQ(RunTool("frobnicate"), 2);
    EXPECT_EQ(RunTool("diff onlyone"), 2);
    EXPECT_EQ(RunTool("diff --method 3 a b c"), 2);
    EXPECT_EQ(RunTool("compress --bogus a b"), 2);
}

}  // namespace
