/*
 * Implements the x86-32 element patcher. readParameters (or setBase) fixes the element's range
 * within the old file. transformElement disassembles that range, trims its labels, encodes the
 * program and writes the encoded streams. reformElement reads corrected encoded streams back and
 * assembles them. The base range is the only state kept between calls, so it must be set before
 * transformElement runs.
 */
#include "transformation_patcher.h"

#include <memory>

#include "asm_program.h"
#include "disassembler_factory.h"
#include "encoded_program.h"

namespace vxdelta {

TransformationPatcher::~TransformationPatcher() = default;

PatcherX86_32::PatcherX86_32(const uint8_t *oldStart, size_t oldLength, PatchFormat format)
    : m_OldStart(oldStart), m_OldLength(oldLength), m_Format(format) {}

Status PatcherX86_32::readParameters(ReadStream *stream) {
    uint32_t offset = 0;
    uint32_t length = 0;
    // Compares length with the room left after offset instead of adding the two, so a huge length
    // cannot wrap around past m_OldLength; with an old length of 100 and offset 90, length may be
    // at most 10.
    if (!stream->readVarint(&offset) || !stream->readVarint(&length) || offset > m_OldLength ||
        length > m_OldLength - offset) {
        return C_BAD_BASE;
    }
    setBase(offset, length);
    return C_OK;
}

Status PatcherX86_32::predictParameters(StreamSet * /*parameters*/) {
    return C_OK;
}

Status PatcherX86_32::transformElement(ReadStreamSet *parameters, StreamSet *output) {
    // predictParameters writes nothing, so any parameter bytes left unread are refused.
    if (!parameters->consumed()) {
        return C_GENERAL_ERROR;
    }
    std::unique_ptr<AsmProgram> program;
    Status status =
        DisassembleExecutable(m_OldStart + m_BaseOffset, m_BaseLength, &program, m_Format);
    if (status != C_OK) {
        return status;
    }
    status = program->trimLabels();
    if (status != C_OK) {
        return status;
    }
    EncodedProgram encoded;
    if (EncodeProgram(*program, &encoded) != C_OK) {
        return C_GENERAL_ERROR;
    }
    program.reset();
    return WriteEncodedProgram(encoded, output);
}

Status PatcherX86_32::reformElement(ReadStreamSet *element, WriteStream *output) {
    EncodedProgram program;
    if (ReadEncodedProgram(element, &program) != C_OK) {
        return C_DESERIALIZATION_FAILED;
    }
    if (AssembleProgram(program, output) != C_OK) {
        return C_ASSEMBLY_FAILED;
    }
    return C_OK;
}

void PatcherX86_32::setBase(uint32_t offset, uint32_t length) {
    m_BaseOffset = offset;
    m_BaseLength = length;
}

}  // namespace vxdelta
