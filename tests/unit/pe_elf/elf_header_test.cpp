// The ELF header parse of the three ELF classes: every rejection with its
// exact message, on patched copies of the generated fixtures; and the
// disassembly faults that lie outside what the header parse checks.
#include <gtest/gtest.h>

#include "disassembler_elf32_arm.h"
#include "disassembler_elf32_x86.h"
#include "disassembler_elf64_x64.h"
#include "disassembler_factory.h"
#include "pe_elf_support.h"

namespace pe_elf_test {
namespace {

using vxdelta::Disassembler;

// Where the fields of the two ELF classes lie.
struct ElfClass {
    // Prefix of the generated test names, such as "x64_noMagic", and the label on failures in
    // OtherElfClassesRejectTheMachine.
    const char *name;
    const char *fixture;
    // Chooses the disassembler in MakeElf; OtherElfClassesRejectTheMachine compares it to tell the
    // matching class from the others.
    int kind;
    // Size of the ELF header; tooSmall cuts the image to one byte less, 51 or 63.
    size_t headerSize;
    // Width of the offset words, 4 or 8, which picks Put32 or Put64 in PutAddr.
    size_t addrSize;
    size_t programTable;
    size_t sectionTable;
    // Offsets of the 16-bit program header count, section header entry size and section header
    // count; the section name string index lies two bytes past the section count.
    size_t programCount;
    size_t sectionEntrySize;
    size_t sectionCount;
};

// The two 32-bit rows share one layout and differ only in fixture and kind; the offsets follow the
// ELF32 and ELF64 header layouts.
const ElfClass kClasses[] = {
    {"x86", "elf32_x86_pie", vxdelta::EXE_ELF_32_X86, 52, 4, 28, 32, 44, 46, 48},
    {"arm", "elf32_thumb_pie", vxdelta::EXE_ELF_32_ARM, 52, 4, 28, 32, 44, 46, 48},
    {"x64", "elf64_x64_so", vxdelta::EXE_ELF_64_X64, 64, 8, 32, 40, 56, 58, 60},
};

// Any kind other than the two 32-bit ones gets the x64 disassembler, which is the third row of
// kClasses.
std::unique_ptr<Disassembler> MakeElf(int kind, const Bytes &image) {
    switch (kind) {
        case vxdelta::EXE_ELF_32_X86:
            return std::make_unique<vxdelta::DisassemblerElf32X86>(image.data(), image.size());
        case vxdelta::EXE_ELF_32_ARM:
            return std::make_unique<vxdelta::DisassemblerElf32ARM>(image.data(), image.size());
        default:
            return std::make_unique<vxdelta::DisassemblerElf64X64>(image.data(), image.size());
    }
}

// A 4-byte class keeps only the low 32 bits, so ~0 becomes 0xFFFFFFFF there while the x64 class
// writes all 64 bits.
void PutAddr(Bytes *image, const ElfClass &c, size_t offset, uint64_t value) {
    if (c.addrSize == 8) {
        Put64(image, offset, value);
    } else {
        Put32(image, offset, static_cast<uint32_t>(value));
    }
}

using Patch = void (*)(Bytes *, const ElfClass &);

// One mutation of a fixture; Combine runs each row against all three classes, so patches take
// their offsets from the ElfClass they are given.
struct HeaderRow {
    const char *name;
    // Null leaves the fixture as generated.
    Patch patch;
    const char *reason;  // "" when accepted
};

// gtest prints a parameter with this overload, so failure messages show the row name instead of
// raw bytes.
void PrintTo(const HeaderRow &row, std::ostream *out) {
    *out << row.name;
}

const HeaderRow kHeaderRows[] = {
    {"accepted", nullptr, ""},
    {"tooSmall", [](Bytes *b, const ElfClass &c) { b->resize(c.headerSize - 1); }, "Too small"},
    {"noMagic", [](Bytes *b, const ElfClass &) { (*b)[3] = 'f'; }, "No Magic Number"},
    {"relocatableObject", [](Bytes *b, const ElfClass &) { Put16(b, 16, 1); },
     "Not an executable file or shared library"},
    {"coreFile", [](Bytes *b, const ElfClass &) { Put16(b, 16, 4); },
     "Not an executable file or shared library"},
    {"otherMachine", [](Bytes *b, const ElfClass &) { Put16(b, 18, 183); },
     "Not a supported architecture"},
    {"version2", [](Bytes *b, const ElfClass &) { Put32(b, 20, 2); }, "Unknown file version"},
    {"sectionEntrySize",
     [](Bytes *b, const ElfClass &c) {
         // Raises the stored entry size by one, so it no longer matches a section header: for
         // example, 40 becomes 41 in an ELF32 fixture.
         Put16(b, c.sectionEntrySize, static_cast<uint16_t>(Get16(*b, c.sectionEntrySize) + 1));
     },
     "Unexpected section header size"},
    {"sectionTableOffsetAtEnd",
     [](Bytes *b, const ElfClass &c) { PutAddr(b, c, c.sectionTable, b->size()); },
     "Out of bounds section header table offset"},
    {"sectionTableOffsetHuge",
     [](Bytes *b, const ElfClass &c) { PutAddr(b, c, c.sectionTable, ~uint64_t{0}); },
     "Out of bounds section header table offset"},
    {"sectionTablePastEnd",
     [](Bytes *b, const ElfClass &c) { PutAddr(b, c, c.sectionTable, b->size() - 1); },
     "Out of bounds section header table"},
    {"sectionCountPastEnd", [](Bytes *b, const ElfClass &c) { Put16(b, c.sectionCount, 0xFFFF); },
     "Out of bounds section header table"},
    {"programTableOffsetAtEnd",
     [](Bytes *b, const ElfClass &c) { PutAddr(b, c, c.programTable, b->size()); },
     "Out of bounds program header table offset"},
    {"programCountPastEnd", [](Bytes *b, const ElfClass &c) { Put16(b, c.programCount, 0xFFFF); },
     "Out of bounds program header table"},
    // Section names are not used: a string table index beyond the table
    // is no reason to reject the image.
    {"stringIndexBeyondTable",
     [](Bytes *b, const ElfClass &c) { Put16(b, c.sectionCount + 2, 0xFFFF); }, ""},
};

class ElfHeader : public ::testing::TestWithParam<std::tuple<ElfClass, HeaderRow>> {};

// The parse must succeed exactly when the reason is empty, and the reason must match in both
// cases, so an accepted image reports an empty reason.
TEST_P(ElfHeader, ParseGivesExactlyThisResult) {
    const ElfClass &c = std::get<0>(GetParam());
    const HeaderRow &row = std::get<1>(GetParam());
    Bytes image = LoadFixture(c.fixture);
    // Empty means the fixture name matched nothing or the file could not be read.
    ASSERT_FALSE(image.empty());
    if (row.patch != nullptr) {
        row.patch(&image, c);
    }
    // Requests a capacity equal to the size, so the buffer ends at the last kept byte after
    // tooSmall's resize.
    image.shrink_to_fit();
    const std::unique_ptr<Disassembler> disassembler = MakeElf(c.kind, image);
    EXPECT_EQ(disassembler->parseHeader(), *row.reason == 0);
    EXPECT_EQ(disassembler->failureReason(), row.reason);
}

// Three classes times fifteen rows give forty-five tests, named class then row.
INSTANTIATE_TEST_SUITE_P(Table, ElfHeader,
                         ::testing::Combine(::testing::ValuesIn(kClasses),
                                            ::testing::ValuesIn(kHeaderRows)),
                         [](const ::testing::TestParamInfo<ElfHeader::ParamType> &info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

class ElfClassTest : public ::testing::TestWithParam<ElfClass> {};

// 333 bytes of 0x5A are appended, yet length must equal the original size, so the length comes
// from the headers and the tables, sections and segments they describe, not from the buffer size.
TEST_P(ElfClassTest, LengthEndsAtTheLastTableSectionOrSegment) {
    Bytes image = LoadFixture(GetParam().fixture);
    const size_t size = image.size();
    image.resize(size + 333, 0x5A);
    const std::unique_ptr<Disassembler> disassembler = MakeElf(GetParam().kind, image);
    ASSERT_TRUE(disassembler->parseHeader());
    EXPECT_EQ(disassembler->length(), size);
}

// Each fixture is offered to all three classes; only its own class may accept it.
TEST_P(ElfClassTest, OtherElfClassesRejectTheMachine) {
    const Bytes image = LoadFixture(GetParam().fixture);
    for (const ElfClass &other : kClasses) {
        const std::unique_ptr<Disassembler> disassembler = MakeElf(other.kind, image);
        const bool same = other.kind == GetParam().kind;
        EXPECT_EQ(disassembler->parseHeader(), same) << other.name;
        // The reason is pinned only between classes with equal header sizes, the x86 and arm pair;
        // across header sizes only the failure itself is checked.
        if (!same && other.headerSize == GetParam().headerSize) {
            EXPECT_EQ(disassembler->failureReason(), "Not a supported architecture");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Classes, ElfClassTest, ::testing::ValuesIn(kClasses),
                         [](const ::testing::TestParamInfo<ElfClass> &info) {
                             return info.param.name;
                         });

// Faults beyond the header checks: the disassembly fails (status 25).
struct BodyRow {
    const char *name;
    const char *fixture;
    size_t field;  // offset within the section header, 32-bit field layout
    // Patches the first section of the given type.
    uint32_t sectionType;
    // Written as a 32-bit word at the section header's offset plus field; types 9, 1 and 8 are the
    // ELF relocation, program data and no-bits section types.
    uint32_t value;
};

void PrintTo(const BodyRow &row, std::ostream *out) {
    *out << row.name;
}

class ElfBody : public ::testing::TestWithParam<BodyRow> {};

// The status must be disassembly failure rather than input not recognized: detection still takes
// the image, and the fault only appears once the sections are read.
TEST_P(ElfBody, DisassemblyFails) {
    const BodyRow &row = GetParam();
    Bytes image = LoadFixture(row.fixture);
    bool patched = false;
    for (const ElfSectionHeader &section : ElfSections(image)) {
        if (section.type == row.sectionType) {
            // The 32-bit field layout holds because every row in kBodyRows names an ELF32 fixture.
            Put32(&image, section.headerOffset + row.field, row.value);
            patched = true;
            // Only the first section of the wanted type is patched.
            break;
        }
    }
    // Fails when the fixture has no section of that type, so the row would test nothing.
    ASSERT_TRUE(patched);
    std::unique_ptr<vxdelta::AsmProgram> program;
    EXPECT_EQ(vxdelta::DisassembleExecutable(image.data(), image.size(), &program),
              vxdelta::C_DISASSEMBLY_FAILED);
}

// ELF32 section header: 16 offset, 20 size, 36 entry size.
const BodyRow kBodyRows[] = {
    {"relocationEntrySize0", "elf32_x86_pie", 36, 9, 0},
    {"relocationEntrySize4", "elf32_arm_pie", 36, 9, 4},
    {"relocationsPastEnd", "elf32_x86_pie", 20, 9, 0x7FFFFFF0},
    {"relocationsOffsetPastEnd", "elf32_arm_so", 16, 9, 0xFFFFFFF0},
    {"codePastEnd", "elf32_x86", 20, 1, 0x10000000},
    {"codeOffsetPastEnd", "elf32_thumb_pie", 16, 1, 0x10000000},
    {"nobitsOffsetPastEnd", "elf32_x86_pie", 16, 8, 0x10000000},
};

INSTANTIATE_TEST_SUITE_P(Table, ElfBody, ::testing::ValuesIn(kBodyRows),
                         [](const ::testing::TestParamInfo<BodyRow> &info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace pe_elf_test
