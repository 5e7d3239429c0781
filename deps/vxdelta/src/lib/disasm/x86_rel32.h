// Internal: recognition of x86 and x86-64 instructions that carry a 4-byte
// relative operand, shared by the PE and ELF disassemblers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "vxdelta.h"

namespace vxdelta {

struct X86Rel32Candidate {
    size_t operandOffset = 0;  // from the instruction's first byte
    bool ripRelative = false;  // an x86-64 RIP-relative memory operand
    // Instruction bytes after the operand (an immediate): the target is
    // relative to the instruction's end, that many bytes past the operand.
    uint8_t tailSize = 0;
    // Taken only when the target lies outside the code section scanned
    // (X86RipOperand::dataTarget).
    bool dataTarget = false;
};

// Tests the instruction starting at p (remaining bytes readable) for
// call/jmp rel32 (E8, E9, needs 5 bytes) and jcc rel32 (0F 80..8F without
// the parity jumps 8A/8B, needs 6 bytes). With x64 also call/jmp through a
// RIP-relative pointer (FF 15, FF 25, needs 6 bytes) and lea/mov with
// RIP+disp32 addressing (48/49 then 8D/8B then a ModRM byte whose mod and
// r/m bits are 00/101, needs 7 bytes). In the second patch format, x64
// takes every rip+disp32 operand (FindX86RipOperand) in place of the
// FF 15/25 and lea/mov forms. False when none matches.
[[nodiscard]] bool FindX86Rel32Candidate(const uint8_t *p, size_t remaining, bool x64,
                                         PatchFormat format, X86Rel32Candidate *candidate);

// The tails of the operands that have one, by operand rva, for the
// disassemblers that keep bare location lists: only immediate-carrying
// forms of the second patch format have a tail, so most images keep none.
// Allocation failure throws std::bad_alloc, which ends the disassembly.
class X86Rel32Tails {
public:
    void add(uint32_t rva, uint8_t tail) {
        if (tail != 0) {
            m_Tails[rva] = tail;
        }
    }
    uint8_t at(uint32_t rva) const {
        const auto found = m_Tails.find(rva);
        return found == m_Tails.end() ? 0 : found->second;
    }
    void clear() { m_Tails.clear(); }

private:
    std::map<uint32_t, uint8_t> m_Tails;
};

}  // namespace vxdelta
