/*
 * Shared bookkeeping of every disassembler: the failure reason starts as "uninitialized", so ok()
 * stays false until a parser calls good(), and bad() records why and returns false.
 */
#include "disassembler.h"

namespace vxdelta {

Disassembler::Disassembler(const uint8_t *start, size_t length)
    : m_FailureReason("uninitialized"), m_Start(start), m_End(start + length), m_Length(length) {}

Disassembler::~Disassembler() = default;

bool Disassembler::good() {
    m_FailureReason.clear();
    return true;
}

bool Disassembler::bad(const char *reason) {
    m_FailureReason = reason;
    return false;
}

const uint8_t *Disassembler::fileOffsetToPointer(size_t offset) const {
    return offset < static_cast<size_t>(m_End - m_Start) ? m_Start + offset : nullptr;
}

bool Disassembler::isRangeInImage(size_t offset, size_t size) const {
    const size_t total = static_cast<size_t>(m_End - m_Start);
    // Bounds use the original end, not the trimmed length(), and compare size with the room left
    // after offset, so no sum can wrap.
    return offset <= total && size <= total - offset;
}

void Disassembler::reduceLength(size_t length) {
    if (length < m_Length) {
        m_Length = length;
    }
}

}  // namespace vxdelta
