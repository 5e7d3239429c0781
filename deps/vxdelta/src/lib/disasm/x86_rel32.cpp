/*
 * Finds a 4-byte relative operand at the start of a byte run by testing fixed opcode patterns in
 * turn; the first match fixes where the operand lies. Outside kFormat1, x64 code goes to
 * FindFullForm after the E8/E9 test. That form keeps the jcc test and replaces the fixed x64
 * patterns with the general RIP-operand decoder, which also supplies tail sizes.
 */
#include "x86_rel32.h"

#include "x86_rip_operand.h"

namespace vxdelta {

namespace {

bool IsConditionalJump(uint8_t second) {
    // The parity jumps are left out: they are rare in compiled code and most
    // often data that merely looks like an opcode.
    return (second & 0xF0) == 0x80 && second != 0x8A && second != 0x8B;
}

bool IsRipRelativeLoad(const uint8_t *p) {
    return (p[0] == 0x48 || p[0] == 0x49) && (p[1] == 0x8D || p[1] == 0x8B) &&
           (p[2] & 0xC7) == 0x05;
}

// The candidate is reset first, so the fixed forms carry no tail and no data-target flag.
bool Found(size_t operandOffset, bool ripRelative, X86Rel32Candidate *candidate) {
    *candidate = X86Rel32Candidate();
    candidate->operandOffset = operandOffset;
    candidate->ripRelative = ripRelative;
    return true;
}

bool FindFullForm(const uint8_t *p, size_t remaining, X86Rel32Candidate *candidate) {
    if (remaining >= 6 && p[0] == 0x0F && IsConditionalJump(p[1])) {
        return Found(2, false, candidate);
    }
    X86RipOperand operand;
    if (!FindX86RipOperand(p, remaining, &operand)) {
        return false;
    }
    // Found always returns true; the decoder's tail and data-target values are then written over
    // the reset ones.
    Found(operand.operandOffset, true, candidate);
    candidate->tailSize = operand.tailSize;
    candidate->dataTarget = operand.dataTarget;
    return true;
}

}  // namespace

bool FindX86Rel32Candidate(const uint8_t *p, size_t remaining, bool x64, PatchFormat format,
                           X86Rel32Candidate *candidate) {
    // call/jmp rel32 are tested first in every format and bitness.
    if (remaining >= 5 && (p[0] == 0xE8 || p[0] == 0xE9)) {
        return Found(1, false, candidate);
    }
    if (x64 && format != PatchFormat::kFormat1) {
        return FindFullForm(p, remaining, candidate);
    }
    if (remaining >= 6) {
        if (x64 && p[0] == 0xFF && (p[1] == 0x15 || p[1] == 0x25)) {
            return Found(2, true, candidate);
        }
        if (p[0] == 0x0F && IsConditionalJump(p[1])) {
            return Found(2, false, candidate);
        }
    }
    // The operand follows the prefix, opcode and ModRM bytes, which puts it at offset 3.
    if (x64 && remaining >= 7 && IsRipRelativeLoad(p)) {
        return Found(3, true, candidate);
    }
    return false;
}

}  // namespace vxdelta
