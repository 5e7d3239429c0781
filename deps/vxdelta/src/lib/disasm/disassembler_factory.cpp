/*
 * Chooses the disassembler for an image by building each format's class in a fixed order and
 * keeping the first whose header parse succeeds. DetectExeType and DisassembleExecutable both
 * start from that choice. DisassembleExecutable then sets the patch format, allocates an
 * AsmProgram and runs disassemble, handing the program to the caller only on success and turning
 * each failure into a status code.
 */
#include "disassembler_factory.h"

#include <new>

#include "disassembler_elf32_arm.h"
#include "disassembler_elf32_x86.h"
#include "disassembler_elf64_x64.h"
#include "disassembler_macho.h"
#include "disassembler_win32_x64.h"
#include "disassembler_win32_x86.h"
#include "log.h"

namespace vxdelta {

namespace {

// Allocation failure and a rejected header both return nullptr, so the caller moves on to the next
// class; the rejected candidate is destroyed on return.
template <typename T>
std::unique_ptr<Disassembler> TryClass(const uint8_t *data, size_t size) {
    std::unique_ptr<Disassembler> candidate(new (std::nothrow) T(data, size));
    if (candidate == nullptr) {
        return nullptr;
    }
    if (!candidate->parseHeader()) {
        difflog::LogStream(difflog::LogLevel_DEBUG)
            << ExeTypeName(candidate->kind()) << " rejected: " << candidate->failureReason();
        return nullptr;
    }
    return candidate;
}

}  // namespace

std::unique_ptr<Disassembler> MakeDisassembler(const uint8_t *data, size_t size) {
    using Factory = std::unique_ptr<Disassembler> (*)(const uint8_t *, size_t);
    // Order matters: an image accepted by two classes goes to the earlier one.
    static const Factory kDetectionOrder[] = {
        TryClass<DisassemblerWin32X86>, TryClass<DisassemblerWin32X64>,
        TryClass<DisassemblerElf32X86>, TryClass<DisassemblerElf64X64>,
        TryClass<DisassemblerElf32ARM>, TryClass<DisassemblerMacho>,
    };
    for (const Factory factory : kDetectionOrder) {
        std::unique_ptr<Disassembler> accepted = factory(data, size);
        if (accepted != nullptr) {
            return accepted;
        }
    }
    return nullptr;
}

Status DetectExeType(const uint8_t *data, size_t size, ExeType *kind, size_t *detectedLength) {
    *kind = EXE_UNKNOWN;
    *detectedLength = 0;
    const std::unique_ptr<Disassembler> disassembler = MakeDisassembler(data, size);
    if (disassembler == nullptr) {
        return C_INPUT_NOT_RECOGNIZED;
    }
    *kind = disassembler->kind();
    *detectedLength = disassembler->length();
    return C_OK;
}

Status DisassembleExecutable(const uint8_t *data, size_t size, std::unique_ptr<AsmProgram> *program,
                             PatchFormat format) {
    // Cleared first so that *program is null on every failure return.
    program->reset();
    const std::unique_ptr<Disassembler> disassembler = MakeDisassembler(data, size);
    if (disassembler == nullptr) {
        return C_INPUT_NOT_RECOGNIZED;
    }
    disassembler->setFormat(format);
    std::unique_ptr<AsmProgram> result(new (std::nothrow) AsmProgram(disassembler->kind()));
    if (result == nullptr) {
        return C_DISASSEMBLY_FAILED;
    }
    // An out-of-memory exception during disassembly becomes the same failure status, and result
    // frees the partial program.
    try {
        if (!disassembler->disassemble(result.get())) {
            difflog::LogStream(difflog::LogLevel_DEBUG)
                << ExeTypeName(disassembler->kind())
                << " disassembly failed: " << disassembler->failureReason();
            return C_DISASSEMBLY_FAILED;
        }
    } catch (const std::bad_alloc &) {
        return C_DISASSEMBLY_FAILED;
    }
    *program = std::move(result);
    return C_OK;
}

}  // namespace vxdelta
