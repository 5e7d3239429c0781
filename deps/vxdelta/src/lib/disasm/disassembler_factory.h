// The choice of disassembler for an image: the one place that knows every
// executable format, so that the base class and the formats need not know
// each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "asm_program.h"
#include "disassembler.h"
#include "exe_type.h"
#include "vxdelta.h"

namespace vxdelta {

// The first disassembler, in detection order (PE32, PE32+, ELF32 x86,
// ELF64 x86-64, ELF32 ARM, Mach-O), whose header parse accepts the image;
// nullptr when none does (or on allocation failure).
[[nodiscard]] std::unique_ptr<Disassembler> MakeDisassembler(const uint8_t *data, size_t size);

// C_OK with the kind and the executable's length after the header parse;
// C_INPUT_NOT_RECOGNIZED with EXE_UNKNOWN and 0 when no class accepts it.
[[nodiscard]] Status DetectExeType(const uint8_t *data, size_t size, ExeType *kind,
                                   size_t *detectedLength);

// Disassembles [data, data + size). C_OK with *program set;
// C_INPUT_NOT_RECOGNIZED when no disassembler accepts the bytes;
// C_DISASSEMBLY_FAILED when one accepts them but cannot parse them. The
// references are those the patch format detects (the compressed container
// stores programs of the first format). The program refers into data, which
// must outlive it.
[[nodiscard]] Status DisassembleExecutable(const uint8_t *data, size_t size,
                                           std::unique_ptr<AsmProgram> *program,
                                           PatchFormat format = PatchFormat::kFormat1);

}  // namespace vxdelta
