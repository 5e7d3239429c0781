#include "x86_rip_operand.h"

namespace vxdelta {

namespace {

constexpr int kNoMemoryOperand = -1;

bool IsLegacyPrefix(uint8_t byte) {
    switch (byte) {
        case 0x26:
        case 0x2E:
        case 0x36:
        case 0x3E:
        case 0x64:
        case 0x65:
        case 0x66:
        case 0xF0:
        case 0xF2:
        case 0xF3:
            return true;
        default:
            return false;
    }
}

bool IsRex(uint8_t byte) {
    return (byte & 0xF0) == 0x40;
}

// The size of an operand-sized immediate: 16 bits under the 66 prefix
// unless REX.W widens the operation (the immediate then stays 32 bits).
int FullImmediate(bool operand16, bool rexW) {
    return operand16 && !rexW ? 2 : 4;
}

// Immediate bytes that follow the ModRM operand of a one-byte opcode, or
// kNoMemoryOperand when the opcode has no ModRM memory form.
int OneByteTail(uint8_t op, uint8_t modrm, bool operand16, bool rexW) {
    const bool testForm = ((modrm >> 3) & 7) < 2;  // F6/F7 /0 and /1 carry an immediate
    if (op < 0x40) {
        return (op & 7) < 4 ? 0 : kNoMemoryOperand;  // the ALU r/m forms
    }
    switch (op) {
        case 0x63:
        case 0x84:
        case 0x85:
        case 0x86:
        case 0x87:
        case 0x88:
        case 0x89:
        case 0x8A:
        case 0x8B:
        case 0x8C:
        case 0x8D:
        case 0x8E:
        case 0x8F:
        case 0xD0:
        case 0xD1:
        case 0xD2:
        case 0xD3:
        case 0xD8:
        case 0xD9:
        case 0xDA:
        case 0xDB:
        case 0xDC:
        case 0xDD:
        case 0xDE:
        case 0xDF:
        case 0xFE:
        case 0xFF:
            return 0;
        case 0x6B:
        case 0x80:
        case 0x83:
        case 0xC0:
        case 0xC1:
        case 0xC6:
            return 1;
        case 0x69:
        case 0x81:
        case 0xC7:
            return FullImmediate(operand16, rexW);
        case 0xF6:
            return testForm ? 1 : 0;
        case 0xF7:
            return testForm ? FullImmediate(operand16, rexW) : 0;
        default:
            return kNoMemoryOperand;
    }
}

// The same for the opcodes of the 0F map (legacy two-byte or VEX map 1).
int TwoByteTail(uint8_t op) {
    switch (op) {
        case 0x70:
        case 0x71:
        case 0x72:
        case 0x73:
        case 0xA4:
        case 0xAC:
        case 0xBA:
        case 0xC2:
        case 0xC4:
        case 0xC5:
        case 0xC6:
            return 1;
        case 0x04:
        case 0x05:
        case 0x06:
        case 0x07:
        case 0x08:
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0E:
        case 0x0F:
        case 0x20:
        case 0x21:
        case 0x22:
        case 0x23:
        case 0x24:
        case 0x25:
        case 0x26:
        case 0x27:
        case 0x38:
        case 0x3A:
        case 0x77:
        case 0xA0:
        case 0xA1:
        case 0xA2:
        case 0xA8:
        case 0xA9:
        case 0xAA:
            return kNoMemoryOperand;
        default:
            if ((op >= 0x30 && op <= 0x3F) || (op >= 0x80 && op <= 0x8F) || op >= 0xC8) {
                // System, jcc rel32 and bswap forms take no ModRM; D0-FF do.
                return op >= 0xD0 ? 0 : kNoMemoryOperand;
            }
            return 0;
    }
}

// The tail of an opcode in the given map: 1 the 0F map, 2 the 0F38 map
// (no immediates), 3 the 0F3A map (an imm8 always).
int MapTail(unsigned map, uint8_t op) {
    switch (map) {
        case 1:
            return TwoByteTail(op);
        case 2:
            return 0;
        case 3:
            return 1;
        default:
            return kNoMemoryOperand;
    }
}

// A candidate when the ModRM byte at modrm addresses rip+disp32 and the
// instruction (disp32 and tail included) fits in end - start bytes.
bool RipOperand(const uint8_t *start, const uint8_t *modrm, const uint8_t *end, int tail,
                X86RipOperand *operand, bool dataTarget = true) {
    if (tail == kNoMemoryOperand || modrm >= end || (*modrm & 0xC7) != 0x05) {
        return false;
    }
    const auto operandOffset = static_cast<size_t>(modrm + 1 - start);
    if (static_cast<size_t>(end - start) < operandOffset + 4 + static_cast<size_t>(tail)) {
        return false;
    }
    operand->operandOffset = operandOffset;
    operand->tailSize = static_cast<uint8_t>(tail);
    operand->dataTarget = dataTarget;
    return true;
}

// VEX forms: C5 with the 0F map implied, C4 with the map in its first
// payload byte. p points at C4 or C5.
bool VexOperand(const uint8_t *start, const uint8_t *p, const uint8_t *end,
                X86RipOperand *operand) {
    if (p[0] == 0xC5) {
        return end - p >= 3 && RipOperand(start, p + 3, end, MapTail(1, p[2]), operand);
    }
    return end - p >= 4 && RipOperand(start, p + 4, end, MapTail(p[1] & 0x1F, p[3]), operand);
}

}  // namespace

bool FindX86RipOperand(const uint8_t *p, size_t remaining, X86RipOperand *operand) {
    const uint8_t *const end = p + remaining;
    const uint8_t *q = p;
    bool operand16 = false;
    for (int prefixes = 0; q < end && prefixes < 4 && IsLegacyPrefix(*q); ++prefixes, ++q) {
        operand16 = operand16 || *q == 0x66;
    }
    if (q < end && (*q == 0xC4 || *q == 0xC5)) {
        return VexOperand(p, q, end, operand);
    }
    bool rexW = false;
    const bool rex = q < end && IsRex(*q);
    if (rex) {
        rexW = (*q & 0x08) != 0;
        ++q;
    }
    if (end - q < 2) {
        return false;
    }
    if (q[0] != 0x0F) {
        const bool anyTarget = (rex && (q[0] == 0x8B || q[0] == 0x8D)) || q[0] == 0xFF;
        return RipOperand(p, q + 1, end, OneByteTail(q[0], q[1], operand16, rexW), operand,
                          !anyTarget);
    }
    if (end - q < 3) {
        return false;
    }
    if (q[1] == 0x38 || q[1] == 0x3A) {
        return end - q >= 4 &&
               RipOperand(p, q + 3, end, MapTail(q[1] == 0x38 ? 2 : 3, q[2]), operand);
    }
    return RipOperand(p, q + 2, end, MapTail(1, q[1]), operand);
}

}  // namespace vxdelta
