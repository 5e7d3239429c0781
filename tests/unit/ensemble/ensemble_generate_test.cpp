// The ensemble patch generator on pairs without executables: every patch it
// writes applies back to the new file byte for byte, through the engine and
// through the vxdelta front end.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "ensemble_format.h"
#include "test_support.h"
#include "vxdelta.h"

namespace {

using vxdelta_test::Bytes;
using vxdelta_test::RandomBytes;

// Each generator runs anew in every test instance, so the bytes are built fresh per run. name
// labels the instance and is what a failure prints.
struct FilePair {
    const char *name;
    std::function<Bytes()> old;
    std::function<Bytes()> newData;
};

// Gives the parameter a short printable form, so a failing instance shows the pair's name rather
// than its bytes.
std::ostream &operator<<(std::ostream &out, const FilePair &pair) {
    return out << pair.name;
}

// Inserts 777 bytes of 0x33 at offset 5000. It then removes 500 bytes at 20000; that offset is
// counted after the insert, so original bytes 19223 to 19722 go. Last, it XORs 100 bytes from
// 30000 with 0x5A. A 60000-byte input comes out 60277 bytes long, and the input needs at least
// 29823 bytes for the last loop to stay in range.
Bytes Edited(Bytes data) {
    data.insert(data.begin() + 5000, 777, 0x33);
    data.erase(data.begin() + 20000, data.begin() + 20500);
    for (size_t i = 30000; i < 30100; ++i) {
        data[i] ^= 0x5A;
    }
    return data;
}

Bytes Text(int version) {
    std::string text;
    for (int line = 0; line < 2000; ++line) {
        text += "line " + std::to_string(line * (line % 7 == 0 ? version : 1)) + " of the notes\n";
    }
    return vxdelta_test::ToBytes(text);
}

// Covers scattered edits, a text revision, both sides built with the same size and seed, unrelated
// inputs of different sizes, and each side being empty.
const FilePair kPairs[] = {
    {"EditedRandomData", [] { return RandomBytes(60000, 5); },
     [] { return Edited(RandomBytes(60000, 5)); }},
    {"TextRevision", [] { return Text(1); }, [] { return Text(2); }},
    {"Identical", [] { return RandomBytes(4000, 6); }, [] { return RandomBytes(4000, 6); }},
    {"Unrelated", [] { return RandomBytes(3000, 7); }, [] { return RandomBytes(5000, 8); }},
    {"FromEmpty", [] { return Bytes(); }, [] { return RandomBytes(2000, 9); }},
    {"ToEmpty", [] { return RandomBytes(2000, 9); }, [] { return Bytes(); }},
    {"BothEmpty", [] { return Bytes(); }, [] { return Bytes(); }},
};

class EnsembleRoundTrip : public ::testing::TestWithParam<FilePair> {};

TEST_P(EnsembleRoundTrip, PatchAppliesBackToTheNewFile) {
    const Bytes old = GetParam().old();
    const Bytes newData = GetParam().newData();
    vxdelta::WriteStream patch;
    // ASSERT stops the test here, so the apply step never runs on a patch whose generation failed.
    ASSERT_EQ(vxdelta::GenerateEnsemblePatch(vxdelta_test::View(old), vxdelta_test::View(newData),
                                             &patch, vxdelta::kNewestPatchFormat),
              vxdelta::C_OK);
    vxdelta::WriteStream rebuilt;
    ASSERT_EQ(vxdelta::ApplyEnsemblePatchStreams(vxdelta_test::View(old), patch.reader(), &rebuilt),
              vxdelta::C_OK);
    EXPECT_EQ(vxdelta_test::Contents(rebuilt), newData);
}

// Names each instance after its pair, for example
// Pairs/EnsembleRoundTrip.PatchAppliesBackToTheNewFile/TextRevision.
INSTANTIATE_TEST_SUITE_P(Pairs, EnsembleRoundTrip, ::testing::ValuesIn(kPairs),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(EnsembleGenerate, SimilarFilesGiveASmallPatchForThatOldFileOnly) {
    const Bytes old = RandomBytes(60000, 5);
    const Bytes newData = Edited(old);
    vxdelta::WriteStream patch;
    ASSERT_EQ(vxdelta::GenerateEnsemblePatch(vxdelta_test::View(old), vxdelta_test::View(newData),
                                             &patch, vxdelta::kNewestPatchFormat),
              vxdelta::C_OK);
    // The new file is 60277 bytes, so a patch under 2000 bytes shows that most of the new file is
    // not stored in the patch.
    EXPECT_LT(patch.length(), 2000U);
    vxdelta::WriteStream rebuilt;
    // Applying the patch to the new file instead of the old one must be refused with
    // C_BAD_ENSEMBLE_CRC, so the patch is tied to the exact old input.
    EXPECT_EQ(
        vxdelta::ApplyEnsemblePatchStreams(vxdelta_test::View(newData), patch.reader(), &rebuilt),
        vxdelta::C_BAD_ENSEMBLE_CRC);
}

// Runs the front end through the shell, with stdout redirected into output and stderr dropped.
// std::system returns a wait status, so the exit code is unpacked from it, and a run ended by a
// signal gives -1.
int RunTool(const std::string &arguments, const std::string &output = "/dev/null") {
    const std::string command =
        std::string(VXDELTA_TOOL_PATH) + " " + arguments + " >'" + output + "' 2>/dev/null";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Wraps a temporary path in single quotes so the shell passes it as one argument.
std::string Q(const std::string &name) {
    return "'" + vxdelta_test::TempPath(name) + "'";
}

TEST(EnsembleTool, PatchThenApplyRebuildsTheNewFile) {
    const Bytes old = Text(1);
    const Bytes newData = Text(3);
    vxdelta_test::WriteFile(vxdelta_test::TempPath("v1.txt"), old);
    vxdelta_test::WriteFile(vxdelta_test::TempPath("v2.txt"), newData);
    ASSERT_EQ(RunTool("patch " + Q("v1.txt") + " " + Q("v2.txt") + " " + Q("v1.patch")), 0);
    const std::string report = vxdelta_test::TempPath("report.txt");
    // Standard output goes to the report file, whose single line is checked below.
    ASSERT_EQ(RunTool("apply " + Q("v1.txt") + " " + Q("v1.patch") + " " + Q("out.txt"), report),
              0);
    EXPECT_EQ(vxdelta_test::ReadFile(vxdelta_test::TempPath("out.txt")), newData);
    EXPECT_EQ(vxdelta_test::ReadFile(report), vxdelta_test::ToBytes("status 1\n"));

    // The same patch against v2.txt must make the tool exit with 1 and write a different status
    // line.
    EXPECT_EQ(RunTool("apply " + Q("v2.txt") + " " + Q("v1.patch") + " " + Q("bad.txt"), report),
              1);
    EXPECT_EQ(vxdelta_test::ReadFile(report), vxdelta_test::ToBytes("status 8\n"));
}

TEST(EnsembleTool, BadUsageAndMissingInputs) {
    // Wrong argument counts give exit code 2, while a well-formed command with an absent input
    // gives 1.
    EXPECT_EQ(RunTool("patch onlyone two"), 2);
    EXPECT_EQ(RunTool("apply a b c d"), 2);
    EXPECT_EQ(RunTool("patch " + Q("absent") + " " + Q("absent") + " " + Q("p")), 1);
}

}  // namespace
