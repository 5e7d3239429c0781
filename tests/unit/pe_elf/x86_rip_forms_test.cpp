// The x86-64 instructions whose 4-byte operand becomes a reference. The
// first patch format keeps the detection that installed updaters have; the
// second takes every rip+disp32 form compilers emit, including those with
// an immediate after the displacement, whose target counts from the end of
// the instruction. Each row's displacement is 0x100, so its target lies
// 0x100 bytes past the instruction's end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "asm_program.h"
#include "encoded_program.h"
#include "test_support.h"
#include "x86_rel32.h"

namespace {

using vxdelta::PatchFormat;
using vxdelta_test::Bytes;

// The value every xx in a row's hex stands for. Instruction writes it as the bytes 00 01 00 00, so
// each row's target lies 0x100 past its own end.
constexpr uint32_t kDisplacement = 0x100;
// The address given to the instruction's first byte when it is assembled back; only target minus
// instruction end reaches the written bytes.
constexpr uint32_t kOrigin = 0x1000;

// One instruction and what the second format must find in it. operandOffset is the index of the
// displacement's first byte and tail the count of immediate bytes after it. For example,
// cmpDwordImm32 (81 3d xx 01 00 00 00) has operandOffset 2 and tail 4 in a 10-byte instruction.
struct FormRow {
    const char *name;
    const char *hex;  // the whole instruction; xx = the displacement's four bytes
    size_t operandOffset;
    uint8_t tail;
    bool firstFormat;  // the first format labels it too
    bool dataTarget;   // taken only with a target outside the code section
};

// Lets gtest print a failing row by its name instead of its raw fields.
std::ostream &operator<<(std::ostream &out, const FormRow &row) {
    return out << row.name;
}

std::string RowName(const ::testing::TestParamInfo<FormRow> &info) {
    return info.param.name;
}

// Reads two-character tokens three characters apart, so the pairs must be separated by exactly one
// space. "e8 xx" gives e8 and then the four displacement bytes, five in all; a trailing lone
// character is dropped by the loop bound.
Bytes Instruction(const char *hex) {
    Bytes bytes;
    std::string text(hex);
    for (size_t i = 0; i + 1 < text.size(); i += 3) {
        const std::string pair = text.substr(i, 2);
        if (pair == "xx") {
            bytes.insert(bytes.end(), {0x00, 0x01, 0x00, 0x00});
        } else {
            bytes.push_back(static_cast<uint8_t>(std::strtoul(pair.c_str(), nullptr, 16)));
        }
    }
    return bytes;
}

// Little-endian read. The top byte is widened to uint32_t before its shift, because a byte of 0x80
// or more shifted by 24 as an int would overflow.
uint32_t Le32(const uint8_t *p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Each row runs through all three tests below.
class X86Forms : public ::testing::TestWithParam<FormRow> {};

// The target is counted from the instruction's start, and operandOffset + 4 + tail equals the
// instruction length only when both fields are right. For cmpDwordImm32, 2 + 4 + 4 + 0x100 must
// equal 10 + 0x100.
TEST_P(X86Forms, SecondFormatFindsTheOperandAndTheTarget) {
    const FormRow &row = GetParam();
    const Bytes bytes = Instruction(row.hex);
    vxdelta::X86Rel32Candidate candidate;
    ASSERT_TRUE(vxdelta::FindX86Rel32Candidate(bytes.data(), bytes.size(), true,
                                               PatchFormat::kFormat2, &candidate));
    EXPECT_EQ(candidate.operandOffset, row.operandOffset);
    EXPECT_EQ(candidate.tailSize, row.tail);
    EXPECT_EQ(candidate.dataTarget, row.dataTarget);
    // Keeps Le32 from reading past the buffer when the reported offset is wrong.
    ASSERT_LE(candidate.operandOffset + 4, bytes.size());
    const uint32_t target = static_cast<uint32_t>(candidate.operandOffset) + 4 +
                            candidate.tailSize + Le32(bytes.data() + candidate.operandOffset);
    EXPECT_EQ(target, bytes.size() + kDisplacement);
}

// The first format must accept exactly the rows marked firstFormat, and whatever it takes carries
// no tail and no data target. Immediates after the displacement and data-only forms therefore stay
// outside it.
TEST_P(X86Forms, FirstFormatKeepsItsDetection) {
    const FormRow &row = GetParam();
    const Bytes bytes = Instruction(row.hex);
    vxdelta::X86Rel32Candidate candidate;
    ASSERT_EQ(vxdelta::FindX86Rel32Candidate(bytes.data(), bytes.size(), true,
                                             PatchFormat::kFormat1, &candidate),
              row.firstFormat);
    if (row.firstFormat) {
        EXPECT_EQ(candidate.operandOffset, row.operandOffset);
        EXPECT_EQ(candidate.tailSize, 0);
        EXPECT_FALSE(candidate.dataTarget);
    }
}

// The reference, with its tail, assembles back to the instruction.
TEST_P(X86Forms, ReferenceAssemblesBack) {
    // The instruction is rebuilt from three parts: its leading bytes, a reference to the absolute
    // target, and the tail bytes copied after it.
    const FormRow &row = GetParam();
    const Bytes bytes = Instruction(row.hex);
    vxdelta::AsmProgram program(vxdelta::EXE_ELF_64_X64);
    ASSERT_TRUE(program.emitOrigin(kOrigin));
    ASSERT_TRUE(program.emitBytes(bytes.data(), static_cast<uint32_t>(row.operandOffset)));
    vxdelta::Label *label =
        program.findOrMakeRel32Label(kOrigin + static_cast<uint32_t>(bytes.size()) + kDisplacement);
    // The tail count lets the assembler measure from the instruction's end. For cmpDwordImm32 at
    // 0x1000 the label is 0x1000 + 10 + 0x100 = 0x110A. The displacement written must be 0x100,
    // not the 0x104 left after the displacement's own end at 0x1006.
    ASSERT_TRUE(program.emitRel32(label, row.tail));
    ASSERT_TRUE(program.emitBytes(bytes.data() + row.operandOffset + 4, row.tail));
    program.defaultAssignIndexes();
    vxdelta::EncodedProgram encoded;
    ASSERT_EQ(vxdelta::EncodeProgram(program, &encoded), vxdelta::C_OK);
    vxdelta::WriteStream out;
    ASSERT_EQ(vxdelta::AssembleProgram(encoded, &out), vxdelta::C_OK);
    EXPECT_EQ(vxdelta_test::Contents(out), bytes);
}

// Rows are grouped by how they reach the second format. Every firstFormat row has tail 0 and no
// data target, as FirstFormatKeepsItsDetection requires.
const FormRow kFormRows[] = {
    // Both formats.
    {"callRel32", "e8 xx", 1, 0, true, false},
    {"jccRel32", "0f 84 xx", 2, 0, true, false},
    {"callThroughRip", "ff 15 xx", 2, 0, true, false},
    {"jmpThroughRip", "ff 25 xx", 2, 0, true, false},
    {"leaRaxRexW", "48 8d 05 xx", 3, 0, true, false},
    {"movRcxRexW", "48 8b 0d xx", 3, 0, true, false},
    {"movRexWB", "49 8b 05 xx", 3, 0, true, false},
    // Other REX combinations and no REX.
    {"leaR8RexWR", "4c 8d 05 xx", 3, 0, false, false},
    {"movR15RexWRXB", "4f 8b 3d xx", 3, 0, false, false},
    {"movEaxNoRex", "8b 05 xx", 2, 0, false, true},
    {"leaEaxNoRex", "8d 05 xx", 2, 0, false, true},
    {"movStoreRexR", "44 89 05 xx", 3, 0, false, true},
    {"movsxdRexW", "48 63 05 xx", 3, 0, false, true},
    {"addLoad", "03 05 xx", 2, 0, false, true},
    {"lockAddStore", "f0 01 05 xx", 3, 0, false, true},
    {"pushThroughRip", "ff 35 xx", 2, 0, false, false},
    {"notDword", "f7 15 xx", 2, 0, false, true},
    {"fldQword", "dd 05 xx", 2, 0, false, true},
    {"movzxByte", "0f b6 05 xx", 3, 0, false, true},
    // Legacy-prefixed SSE forms of the 0F, 0F38 and 0F3A maps.
    {"movsdF2", "f2 0f 10 05 xx", 4, 0, false, true},
    {"movssF3RexR", "f3 44 0f 10 05 xx", 5, 0, false, true},
    {"movapsRexR", "44 0f 28 05 xx", 4, 0, false, true},
    {"movdqa66", "66 0f 6f 0d xx", 4, 0, false, true},
    {"pxor66RexR", "66 44 0f ef 0d xx", 5, 0, false, true},
    {"ucomisd66", "66 0f 2e 05 xx", 4, 0, false, true},
    {"cvtsi2sdF2", "f2 0f 2a 05 xx", 4, 0, false, true},
    {"pshufb0F38", "66 0f 38 00 05 xx", 5, 0, false, true},
    {"palignr0F3A", "66 0f 3a 0f 05 xx 08", 5, 1, false, true},
    {"cmpps", "0f c2 05 xx 01", 3, 1, false, true},
    {"pshufd66", "66 0f 70 05 xx 1b", 4, 1, false, true},
    {"btDwordImm8", "0f ba 25 xx 05", 3, 1, false, true},
    // VEX forms.
    {"vmovdquC5", "c5 fe 6f 05 xx", 4, 0, false, true},
    {"vpshufdC5", "c5 fd 70 05 xx 1b", 4, 1, false, true},
    {"vpshufbC4Map2", "c4 e2 7d 00 05 xx", 5, 0, false, true},
    {"vpalignrC4Map3", "c4 e3 7d 0f 05 xx 04", 5, 1, false, true},
    {"vmovapsC4Map1", "c4 41 78 28 05 xx", 5, 0, false, true},
    // Immediates after the displacement.
    {"cmpDwordImm8", "83 3d xx 00", 2, 1, false, true},
    {"cmpQwordImm8", "48 83 3d xx 00", 3, 1, false, true},
    {"cmpDwordImm32", "81 3d xx 01 00 00 00", 2, 4, false, true},
    {"cmpWordImm16", "66 81 3d xx 01 00", 3, 2, false, true},
    {"movDwordImm32", "c7 05 xx 01 00 00 00", 2, 4, false, true},
    {"movWordImm16", "66 c7 05 xx 01 00", 3, 2, false, true},
    {"movQwordImm32RexWOver66", "66 48 c7 05 xx 01 00 00 00", 4, 4, false, true},
    {"movByteImm8", "c6 05 xx 01", 2, 1, false, true},
    {"testByteImm8", "f6 05 xx 01", 2, 1, false, true},
    {"testDwordImm32", "f7 05 xx 01 00 00 00", 2, 4, false, true},
    {"imulImm32", "69 05 xx 01 00 00 00", 2, 4, false, true},
    {"imulImm8", "6b 05 xx 03", 2, 1, false, true},
    {"shlDwordImm8", "c1 25 xx 03", 2, 1, false, true},
};

INSTANTIATE_TEST_SUITE_P(Table, X86Forms, ::testing::ValuesIn(kFormRows), RowName);

// Reuses FormRow, but only the name and hex of these rows are read.
class X86NonForms : public ::testing::TestWithParam<FormRow> {};

// Neither format takes these: other addressing, opcodes without a memory
// operand, the parity jumps, and instructions cut short by the section end.
TEST_P(X86NonForms, NoFormatTakesThem) {
    // Both formats must refuse each row; the failure message prints which format took it.
    const Bytes bytes = Instruction(GetParam().hex);
    for (PatchFormat format : {PatchFormat::kFormat1, PatchFormat::kFormat2}) {
        vxdelta::X86Rel32Candidate candidate;
        EXPECT_FALSE(
            vxdelta::FindX86Rel32Candidate(bytes.data(), bytes.size(), true, format, &candidate))
            << static_cast<int>(format);
    }
}

// sibAbsolute addresses through a SIB byte with no base instead of rip. cmpImm32CutShort has three
// of its four immediate bytes (9 of 10), leaCutShort three of its four displacement bytes, and
// vexMapZero names an opcode map of zero.
const FormRow kNonFormRows[] = {
    {"rbpRelative", "48 8b 45 f8 00 00 00", 0, 0, false, false},
    {"sibAbsolute", "8b 04 25 xx", 0, 0, false, false},
    {"vzeroupper", "c5 f8 77 05 xx", 0, 0, false, false},
    {"syscall", "0f 05 xx", 0, 0, false, false},
    {"parityJump", "0f 8a xx", 0, 0, false, false},
    {"cmpImm32CutShort", "81 3d xx 01 00 00", 0, 0, false, false},
    {"leaCutShort", "48 8d 05 00 01 00", 0, 0, false, false},
    {"vexMapZero", "c4 e0 7d 00 05 xx", 0, 0, false, false},
};

INSTANTIATE_TEST_SUITE_P(Table, X86NonForms, ::testing::ValuesIn(kNonFormRows), RowName);

}  // namespace
