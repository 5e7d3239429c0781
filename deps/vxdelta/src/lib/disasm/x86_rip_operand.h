// Internal: the x86-64 instructions that address memory as rip+disp32,
// decoded far enough to find the displacement and the immediate after it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vxdelta {

struct X86RipOperand {
    size_t operandOffset = 0;  // of the disp32, from the instruction's first byte
    uint8_t tailSize = 0;      // immediate bytes after the disp32
    // Every form but lea/mov with a REX prefix and the FF group (call, jmp,
    // push through a pointer): their two-byte patterns turn up often in
    // code bytes that are no such instruction, and the real ones address
    // data, so callers take them only when the target lies outside the
    // code section scanned.
    bool dataTarget = false;
};

// Tests the bytes at p (remaining readable) for an instruction whose ModRM
// byte has mod 00 and r/m 101: up to four legacy prefixes (66, F2, F3, F0
// and the segment prefixes), an optional REX byte, then a one-byte opcode
// with a ModRM form, an opcode of the 0F, 0F38 or 0F3A map, or a VEX (C4,
// C5) form of those maps. The immediate's size follows the opcode (and for
// 66-prefixed operand-size immediates, REX.W). The whole instruction must
// fit in remaining. False when no such instruction starts at p.
[[nodiscard]] bool FindX86RipOperand(const uint8_t *p, size_t remaining, X86RipOperand *operand);

}  // namespace vxdelta
