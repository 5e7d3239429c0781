#include "aligned_element.h"

#include <cstdint>
#include <memory>
#include <utility>

#include "asm_program.h"
#include "beside_thread.h"
#include "bytediff.h"
#include "disassembler.h"
#include "encoded_program.h"
#include "ensemble_streams.h"
#include "freed_memory.h"
#include "label_alignment.h"
#include "lzma2_part_list.h"
#include "lzma2_section.h"

namespace vxdelta {

namespace {

// The program of one element as the applier's patcher builds it.
Status TrimmedProgram(const ReadStream &file, const ByteRange &range,
                      std::unique_ptr<AsmProgram> *program) {
    const Status status =
        DisassembleExecutable(file.position() + range.offset, range.length, program);
    return status == C_OK ? (*program)->trimLabels() : status;
}

Status Encode(const AsmProgram &program, StreamSet *out) {
    EncodedProgram encoded;
    if (EncodeProgram(program, &encoded) != C_OK) {
        return C_GENERAL_ERROR;
    }
    return WriteEncodedProgram(encoded, out) == C_OK ? C_OK : C_GENERAL_ERROR;
}

// The indexes program's labels carry now, in the form ApplyLabelIndexes takes.
LabelIndexes CurrentIndexes(const AsmProgram &program) {
    LabelIndexes indexes;
    indexes.abs32.reserve(program.abs32Labels().size());
    indexes.rel32.reserve(program.rel32Labels().size());
    for (const auto &entry : program.abs32Labels()) {
        indexes.abs32.push_back(entry.second->index);
    }
    for (const auto &entry : program.rel32Labels()) {
        indexes.rel32.push_back(entry.second->index);
    }
    return indexes;
}

// The element corrections of one-pair patches from one old element: the
// old element's flat form is indexed once for every new form measured.
class OnePairCorrection {
public:
    bool init(const StreamSet &oldEncoded) {
        return SerializeSingleNestedSet(oldEncoded, &m_OldFlat) &&
               m_Source.init(m_OldFlat.reader());
    }

    // The uncompressed byte diff to newEncoded's flat form.
    bool diff(const StreamSet &newEncoded, WriteStream *correction) const {
        WriteStream newFlat;
        return SerializeSingleNestedSet(newEncoded, &newFlat) &&
               m_Source.generate(newFlat.reader(), correction, false, kByteDiffUncompressed);
    }

private:
    WriteStream m_OldFlat;
    ByteDiffSource m_Source;
};

// Compressed as the patch body compresses it, with the faster search for
// the corrections: every form is measured alike.
size_t CompressedSize(const WriteStream &correction) {
    Lzma2PartList parts;
    parts.addByteDiff(correction.data(), correction.length(), Lzma2Search::kSparse);
    WriteStream packed;
    return parts.encode(&packed) ? packed.length() : SIZE_MAX;
}

}  // namespace

size_t ElementCorrectionCost(const StreamSet &oldEncoded, const StreamSet &newEncoded) {
    OnePairCorrection from;
    WriteStream correction;
    return from.init(oldEncoded) && from.diff(newEncoded, &correction) ? CompressedSize(correction)
                                                                       : SIZE_MAX;
}

Status EncodeNewElement(const ReadStream &old, const ByteRange &oldRange, const ReadStream &newData,
                        const ByteRange &newRange, const StreamSet &oldEncoded,
                        StreamSet *newEncoded, LabelForm *form, WriteStream *correction) {
    std::unique_ptr<AsmProgram> oldProgram;
    std::unique_ptr<AsmProgram> newProgram;
    Status status = TrimmedProgram(old, oldRange, &oldProgram);
    if (status == C_OK) {
        status = TrimmedProgram(newData, newRange, &newProgram);
    }
    if (status != C_OK) {
        return status;
    }
    // The default form is encoded after the alignment, whose tokens and
    // old program are the largest allocations, have gone.
    const LabelIndexes byDefaultIndexes = CurrentIndexes(*newProgram);
    const LabelIndexes aligned = AlignLabels(*oldProgram, *newProgram);
    oldProgram.reset();
    ReleaseFreedMemory();
    StreamSet byAlignment;
    StreamSet byDefault;
    if (!ApplyLabelIndexes(aligned, newProgram.get()) ||
        Encode(*newProgram, &byAlignment) != C_OK ||
        !ApplyLabelIndexes(byDefaultIndexes, newProgram.get()) ||
        Encode(*newProgram, &byDefault) != C_OK) {
        return C_GENERAL_ERROR;
    }
    newProgram.reset();
    ReleaseFreedMemory();
    // Both corrections are made before either is compressed, so that the
    // old element's index has gone before the encoders are allocated.
    WriteStream byAlignmentCorrection;
    WriteStream byDefaultCorrection;
    {
        OnePairCorrection from;
        if (!from.init(oldEncoded) || !from.diff(byAlignment, &byAlignmentCorrection) ||
            !from.diff(byDefault, &byDefaultCorrection)) {
            return C_GENERAL_ERROR;
        }
    }
    size_t alignedCost = SIZE_MAX;
    size_t defaultCost = SIZE_MAX;
    RunBeside([&] { alignedCost = CompressedSize(byAlignmentCorrection); },
              [&] { defaultCost = CompressedSize(byDefaultCorrection); });
    const bool alignedWins = alignedCost < defaultCost;
    if (form != nullptr) {
        *form = alignedWins ? LabelForm::kAligned : LabelForm::kDefault;
    }
    if (correction != nullptr) {
        *correction = std::move(alignedWins ? byAlignmentCorrection : byDefaultCorrection);
    }
    StreamSet &kept = alignedWins ? byAlignment : byDefault;
    for (size_t i = 0; i < kMaxStreamSetStreams; ++i) {
        newEncoded->stream(i) = std::move(kept.stream(i));
    }
    newEncoded->setCount(kept.count());
    return C_OK;
}

}  // namespace vxdelta
