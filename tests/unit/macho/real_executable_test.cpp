// The disassembler on the executables the build links from C sources,
// cross-checked against llvm-objdump's listings of the same files: the
// segments, the code sections, the relative base, the reduced length and the
// rel32 references of the direct branches and RIP-relative loads.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "disassembler_factory.h"
#include "macho_test_support.h"
#include "test_support.h"
#include "vxm_macho_fixtures.h"

namespace {

using macho_fixture::Bytes;

// One LC_SEGMENT or LC_SEGMENT_64 as the listing prints it. Addresses are absolute, and sections
// holds the nsects count.
struct ListedSegment {
    uint64_t vmAddress = 0, vmSize = 0, fileOffset = 0, fileSize = 0, sections = 0;
};
// One section as listed, with an absolute address. code is set only when the listing gives both
// the regular type and the pure-instructions attribute.
struct ListedSection {
    uint64_t address = 0, size = 0, fileOffset = 0;
    bool code = false;  // regular type with the pure-instructions attribute
};
// Sections stay in listing order and are not linked to the segment that holds them.
struct LoadCommands {
    std::vector<ListedSegment> segments;
    std::vector<ListedSection> sections;
};

// Base 0 lets stoull read both forms the listing prints: "0x1000" gives 4096 and "3" gives 3. Text
// that is not a number throws.
uint64_t Number(const std::string &text) {
    return std::stoull(text, nullptr, 0);
}

// The segment and section fields of `llvm-objdump --macho --private-headers`.
LoadCommands ReadLoadCommands(const char *path) {
    std::ifstream in(path);
    LoadCommands listed;
    std::string line;
    // Matches indented "key value rest" lines. m[3] keeps the rest, because an attributes value
    // can run over several words.
    const std::regex field(R"(^\s*(\w+) (\S+)(.*)$)");
    bool inSegment = false;
    while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_match(line, m, field)) {
            // A bare "Section" line ends any segment in progress and opens a new section record.
            // Other unmatched lines leave the state as it is.
            inSegment = line == "Section" ? false : inSegment;
            if (line == "Section") {
                listed.sections.emplace_back();
            }
            continue;
        }
        const std::string key = m[1];
        const std::string value = m[2];
        if (key == "cmd") {
            // Each cmd line starts a new load command. Only segment commands open a segment
            // record; any other command clears inSegment, so the field lines after it go to the
            // section branch below.
            inSegment = value == "LC_SEGMENT_64" || value == "LC_SEGMENT";
            if (inSegment) {
                listed.segments.emplace_back();
            }
            continue;
        }
        if (inSegment) {
            ListedSegment &s = listed.segments.back();
            // Keys other than these five map to null and are skipped.
            uint64_t *target = key == "vmaddr"     ? &s.vmAddress
                               : key == "vmsize"   ? &s.vmSize
                               : key == "fileoff"  ? &s.fileOffset
                               : key == "filesize" ? &s.fileSize
                               : key == "nsects"   ? &s.sections
                                                   : nullptr;
            if (target != nullptr) {
                *target = Number(value);
            }
        } else if (!listed.sections.empty()) {
            ListedSection &s = listed.sections.back();
            if (key == "addr") {
                s.address = Number(value);
            } else if (key == "size") {
                s.size = Number(value);
            } else if (key == "offset") {
                s.fileOffset = Number(value);
            } else if (key == "type") {
                // type must come before attributes in the listing: attributes can only narrow
                // code, never set it.
                s.code = value == "S_REGULAR";
            } else if (key == "attributes") {
                // The attribute names can follow the first word, so the check searches the value
                // and the rest of the line together.
                s.code = s.code &&
                         (value + std::string(m[3])).find("PURE_INSTRUCTIONS") != std::string::npos;
            }
        }
    }
    return listed;
}

// One instruction of `llvm-objdump -d` with a 4-byte relative operand that
// the disassembler should turn into a reference.
struct ListedReference {
    // Absolute address of the 4-byte operand itself, not of the instruction.
    uint64_t operandAddress;
    // Absolute target as objdump prints it.
    uint64_t target;
};

// Direct calls and jumps (E8, E9, 0F 8x without the parity jumps) and, in
// 64-bit code, REX.W/REX.B lea/mov with RIP+disp32, with objdump's target.
std::vector<ListedReference> ReadReferences(const char *path, bool wide) {
    std::ifstream in(path);
    std::vector<ListedReference> found;
    // Captures the address, the run of hex byte pairs, the mnemonic and the operand text.
    const std::regex insn(R"(^\s*([0-9a-f]+):\s+((?:[0-9a-f]{2} )+)\s*(\S+)\s+(.*)$)");
    const std::regex branchTarget(R"(^0x([0-9a-f]+))");
    const std::regex ripTarget(R"(\(%rip\).*## 0x([0-9a-f]+))");
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_match(line, m, insn)) {
            continue;
        }
        std::vector<unsigned> bytes;
        std::istringstream hex(m[2]);
        // std::hex stays set on the stream, so every token reads as hex. For example, "e8" gives
        // 232.
        for (unsigned byte = 0; hex >> std::hex >> byte;) {
            bytes.push_back(byte);
        }
        const uint64_t address = std::stoull(m[1], nullptr, 16);
        const std::string operands = m[4];
        std::smatch t;
        size_t operandAt = 0;
        // The 5-byte E8 and E9 forms: the opcode, then a 4-byte displacement at +1.
        if (bytes.size() == 5 && (bytes[0] == 0xE8 || bytes[0] == 0xE9)) {
            operandAt = 1;
        } else if (bytes.size() == 6 && bytes[0] == 0x0F && (bytes[1] & 0xF0) == 0x80 &&
                   bytes[1] != 0x8A && bytes[1] != 0x8B) {
            // 0F 80 to 0F 8F, 6 bytes, with the displacement at +2. 0F 8A and 0F 8B are excluded.
            operandAt = 2;
        }
        // Counted only when objdump printed a 0x target as the first operand.
        if (operandAt != 0 && std::regex_search(operands, t, branchTarget)) {
            found.push_back({address + operandAt, std::stoull(t[1], nullptr, 16)});
            continue;
        }
        // REX 48 or 49, then 8D (lea) or 8B (mov), 7 bytes in all: the prefix, the opcode and
        // ModRM come before the disp32 at +3.
        const bool ripLoad = wide && bytes.size() == 7 && (bytes[0] == 0x48 || bytes[0] == 0x49) &&
                             (bytes[1] == 0x8D || bytes[1] == 0x8B);
        if (ripLoad && std::regex_search(operands, t, ripTarget)) {
            found.push_back({address + 3, std::stoull(t[1], nullptr, 16)});
        }
    }
    return found;
}

// Paths to an image and its two listings, whether the image is 64-bit, and the fewest references
// the comparison must check.
struct Fixture {
    const char *name;
    const char *image;
    const char *loadCommands;
    const char *disassembly;
    bool wide;
    size_t minimumReferences;  // the listing has at least these many
};

class MachoRealExecutable : public testing::TestWithParam<Fixture> {
protected:
    // Rebuilds from the listing what the disassembler should find. The kept segments are all of
    // them for 32-bit files and only those with sections for 64-bit files. base is the lowest kept
    // vm address, and extent is the highest end of a kept segment's file bytes. For example, kept
    // file ranges 0+0x4000 and 0x4000+0x1000 give an extent of 0x5000.
    void SetUp() override {
        listed = ReadLoadCommands(GetParam().loadCommands);
        ASSERT_FALSE(listed.segments.empty());
        // 64-bit files keep only segments with sections; 32-bit files all.
        for (const ListedSegment &s : listed.segments) {
            if (!GetParam().wide || s.sections != 0) {
                kept.push_back(s);
            }
        }
        ASSERT_FALSE(kept.empty());
        // The minimum starts from a real kept address, since a start of 0 would always win.
        base = kept[0].vmAddress;
        for (const ListedSegment &s : kept) {
            base = std::min(base, s.vmAddress);
            extent = std::max(extent, s.fileOffset + s.fileSize);
        }
        result = macho_test::Disassemble(vxdelta_test::ReadFile(GetParam().image));
        ASSERT_NE(result.program, nullptr);
    }

    // Checks against the absolute vm range, not the file range, so a target in zero-fill memory
    // still counts.
    bool InKeptSegment(uint64_t address) const {
        return std::any_of(kept.begin(), kept.end(), [&](const ListedSegment &s) {
            return s.vmAddress <= address && address < s.vmAddress + s.vmSize;
        });
    }

    LoadCommands listed;
    std::vector<ListedSegment> kept;
    uint64_t base = 0;
    uint64_t extent = 0;
    macho_test::Disassembled result;
};

// Segments are compared index by index: vm addresses are relative to base, while vm sizes and file
// offsets are unchanged. DetectExeType must report the same extent as length().
TEST_P(MachoRealExecutable, SegmentsBaseAndLength) {
    const auto &segments = result.disassembler->segments();
    ASSERT_EQ(segments.size(), kept.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(segments[i].vmAddress, kept[i].vmAddress - base) << i;
        EXPECT_EQ(segments[i].vmSize, kept[i].vmSize) << i;
        EXPECT_EQ(segments[i].fileOffset, kept[i].fileOffset) << i;
    }
    EXPECT_EQ(result.disassembler->length(), extent);
    vxdelta::ExeType kind = vxdelta::EXE_UNKNOWN;
    size_t length = 0;
    ASSERT_EQ(vxdelta::DetectExeType(result.bytes.data(), result.bytes.size(), &kind, &length),
              vxdelta::C_OK);
    EXPECT_EQ(kind, GetParam().wide ? vxdelta::EXE_MACHO_X64 : vxdelta::EXE_MACHO_X86);
    EXPECT_EQ(length, extent);
    EXPECT_EQ(result.program->kind(), kind);
}

// Sorted by file offset, the order the disassembler's list is compared in.
TEST_P(MachoRealExecutable, CodeSectionsAreTheRegularInstructionSections) {
    std::vector<ListedSection> code;
    std::copy_if(listed.sections.begin(), listed.sections.end(), std::back_inserter(code),
                 [](const ListedSection &s) { return s.code; });
    std::sort(code.begin(), code.end(), [](const ListedSection &a, const ListedSection &b) {
        return a.fileOffset < b.fileOffset;
    });
    const auto &sections = result.disassembler->codeSections();
    ASSERT_EQ(sections.size(), code.size());
    for (size_t i = 0; i < code.size(); ++i) {
        EXPECT_EQ(sections[i].address, code[i].address - base) << i;
        EXPECT_EQ(sections[i].size, code[i].size) << i;
        EXPECT_EQ(sections[i].fileOffset, code[i].fileOffset) << i;
    }
}

// A listed reference is checked only when its operand lies in a code section and its target lies
// in a kept segment. Each checked one must appear in the program, keyed by its relative operand
// address, with the relative target. minimumReferences stops a listing whose lines all get
// filtered out from passing with nothing checked.
TEST_P(MachoRealExecutable, ListedReferencesBecomeRel32WithTheListedTarget) {
    const auto references = macho_test::Rel32References(*result.program);
    const auto listedReferences = ReadReferences(GetParam().disassembly, GetParam().wide);
    size_t checked = 0;
    for (const ListedReference &ref : listedReferences) {
        const bool inCode = std::any_of(result.disassembler->codeSections().begin(),
                                        result.disassembler->codeSections().end(),
                                        [&](const vxdelta::DisassemblerMacho::CodeSection &s) {
                                            // The subtraction is unsigned: an operand below base
                                            // wraps to a huge value and falls outside every
                                            // section.
                                            return s.address <= ref.operandAddress - base &&
                                                   ref.operandAddress - base < s.address + s.size;
                                        });
        if (!inCode || !InKeptSegment(ref.target)) {
            continue;
        }
        ++checked;
        // The program's references are keyed by 32-bit relative addresses.
        const auto found = references.find(static_cast<uint32_t>(ref.operandAddress - base));
        ASSERT_NE(found, references.end()) << std::hex << "operand at 0x" << ref.operandAddress;
        EXPECT_EQ(found->second, ref.target - base) << std::hex << ref.operandAddress;
    }
    EXPECT_GE(checked, GetParam().minimumReferences);
}

// Assembling the program must give back exactly the first length() bytes. The trailing bytes past
// the reduced length are not part of the program.
TEST_P(MachoRealExecutable, AssemblesBackToTheImage) {
    EXPECT_EQ(macho_test::Assemble(*result.program),
              Bytes(result.bytes.begin(),
                    result.bytes.begin() + static_cast<ptrdiff_t>(result.disassembler->length())));
}

// The minimum counts are lower bounds on what each listing yields after filtering, not exact
// totals.
const Fixture kFixtures[] = {
    {"Executable64", vxm_macho_fixtures::kAppV1, vxm_macho_fixtures::kAppV1LoadCommands,
     vxm_macho_fixtures::kAppV1Disassembly, true, 20},
    {"Library64", vxm_macho_fixtures::kLibrary, vxm_macho_fixtures::kLibraryLoadCommands,
     vxm_macho_fixtures::kLibraryDisassembly, true, 4},
    {"Executable32", vxm_macho_fixtures::kApp32, vxm_macho_fixtures::kApp32LoadCommands,
     vxm_macho_fixtures::kApp32Disassembly, false, 5},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, MachoRealExecutable, testing::ValuesIn(kFixtures),
                         [](const testing::TestParamInfo<Fixture> &info) {
                             return std::string(info.param.name);
                         });

// Neither the arm64-only file nor the universal file as a whole is recognised here. Both calls
// must fail, DetectExeType must reset kind and length, and the program pointer must stay null.
TEST(MachoDetection, OtherFilesAreNotRecognised) {
    for (const char *path : {vxm_macho_fixtures::kAppArm64, vxm_macho_fixtures::kUniversal}) {
        const Bytes data = vxdelta_test::ReadFile(path);
        vxdelta::ExeType kind = vxdelta::EXE_MACHO_X64;
        size_t length = 1;
        EXPECT_EQ(vxdelta::DetectExeType(data.data(), data.size(), &kind, &length),
                  vxdelta::C_INPUT_NOT_RECOGNIZED)
            << path;
        EXPECT_EQ(kind, vxdelta::EXE_UNKNOWN);
        EXPECT_EQ(length, 0u);
        std::unique_ptr<vxdelta::AsmProgram> program;
        EXPECT_EQ(vxdelta::DisassembleExecutable(data.data(), data.size(), &program),
                  vxdelta::C_INPUT_NOT_RECOGNIZED);
        EXPECT_EQ(program, nullptr);
    }
}

// The 32-bit fixture yields a program of kind EXE_MACHO_X86 with at least one rel32 label.
TEST(MachoDetection, DisassembleExecutableGivesAProgramOfTheDetectedKind) {
    const Bytes data = vxdelta_test::ReadFile(vxm_macho_fixtures::kApp32);
    std::unique_ptr<vxdelta::AsmProgram> program;
    ASSERT_EQ(vxdelta::DisassembleExecutable(data.data(), data.size(), &program), vxdelta::C_OK);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->kind(), vxdelta::EXE_MACHO_X86);
    EXPECT_FALSE(program->rel32Labels().empty());
}

}  // namespace
