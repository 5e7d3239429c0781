#include "aligned_element.h"

#include <cstdint>
#include <memory>
#include <utility>

#include "asm_program.h"
#include "beside_thread.h"
#include "bytediff.h"
#include "bytediff_format.h"
#include "disassembler_factory.h"
#include "encoded_program.h"
#include "ensemble_streams.h"
#include "freed_memory.h"
#include "label_alignment.h"
#include "lzma2_part_list.h"
#include "lzma2_section.h"

namespace vxdelta {

namespace {

// The program of one element as the applier's patcher builds it.
Status TrimmedProgram(const ReadStream &file, const ByteRange &range, PatchFormat format,
                      std::unique_ptr<AsmProgram> *program) {
    const Status status =
        DisassembleExecutable(file.position() + range.offset, range.length, program, format);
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
    bool diff(const StreamSet &newEncoded, WriteStream *correction,
              int64_t acceptMargin = kByteDiffAcceptMargin) const {
        WriteStream newFlat;
        return SerializeSingleNestedSet(newEncoded, &newFlat) &&
               m_Source.generate(newFlat.reader(), correction, false, kByteDiffUncompressed,
                                 acceptMargin);
    }

private:
    WriteStream m_OldFlat;
    ByteDiffSource m_Source;
};

// A form's correction is also made with this margin when at least
// 1/kMostlyNewShare of its new element is inserted bytes, and kept when it
// compresses smaller: where the new element holds much code of its own,
// short matches far away in the old element save fewer bytes than their
// control triples cost. Elsewhere the default margin wins, and the second
// correction is not made.
constexpr int64_t kWideAcceptMargin = 20;
constexpr size_t kMostlyNewShare = 8;

// Compressed as the patch body compresses it, but with the quick search for
// the corrections: every candidate is measured alike, and only their
// ranking counts. On this thread only, as the forms are measured side by
// side.
size_t CompressedSize(const WriteStream &correction) {
    Lzma2PartList parts;
    parts.addByteDiff(correction.data(), correction.length(), Lzma2Search::kSparseQuick);
    WriteStream packed;
    return parts.encode(&packed, true) ? packed.length() : SIZE_MAX;
}

bool MostlyInserted(const WriteStream &correction) {
    ReadStream in = correction.reader();
    uint32_t newSize = 0;
    ByteDiffStreams streams;
    return ReadUncompressedByteDiff(&in, &newSize, &streams) &&
           streams.inserted.remaining() * kMostlyNewShare >= newSize;
}

// A correction and its compressed size; an empty diff is one not made.
struct MeasuredCorrection {
    WriteStream diff;
    size_t size = SIZE_MAX;
};

// The corrections of one new form: with the default margin, then with the
// wide one where the first shows the element mostly inserted.
struct FormCorrections {
    MeasuredCorrection margins[2];

    bool make(const OnePairCorrection &from, const StreamSet &newEncoded) {
        return from.diff(newEncoded, &margins[0].diff) &&
               (!MostlyInserted(margins[0].diff) ||
                from.diff(newEncoded, &margins[1].diff, kWideAcceptMargin));
    }

    // Compresses the corrections made.
    void measure() {
        for (MeasuredCorrection &c : margins) {
            if (c.diff.length() != 0) {
                c.size = CompressedSize(c.diff);
            }
        }
    }

    MeasuredCorrection &best() {
        return margins[1].size < margins[0].size ? margins[1] : margins[0];
    }
};

}  // namespace

size_t ElementCorrectionCost(const StreamSet &oldEncoded, const StreamSet &newEncoded) {
    FormCorrections corrections;
    {
        OnePairCorrection from;
        if (!from.init(oldEncoded) || !corrections.make(from, newEncoded)) {
            return SIZE_MAX;
        }
    }
    corrections.measure();
    return corrections.best().size;
}

Status EncodeNewElement(const ReadStream &old, const ByteRange &oldRange, const ReadStream &newData,
                        const ByteRange &newRange, PatchFormat format, const StreamSet &oldEncoded,
                        StreamSet *newEncoded, LabelForm *form, WriteStream *correction) {
    std::unique_ptr<AsmProgram> oldProgram;
    std::unique_ptr<AsmProgram> newProgram;
    Status status = TrimmedProgram(old, oldRange, format, &oldProgram);
    if (status == C_OK) {
        status = TrimmedProgram(newData, newRange, format, &newProgram);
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
    // Every correction is made before any is compressed, so that the old
    // element's index has gone before the encoders are allocated.
    FormCorrections byAlignmentCorrections;
    FormCorrections byDefaultCorrections;
    {
        OnePairCorrection from;
        if (!from.init(oldEncoded) || !byAlignmentCorrections.make(from, byAlignment) ||
            !byDefaultCorrections.make(from, byDefault)) {
            return C_GENERAL_ERROR;
        }
    }
    // The forms are compressed on two threads.
    RunBeside([&] { byAlignmentCorrections.measure(); }, [&] { byDefaultCorrections.measure(); });
    MeasuredCorrection &alignedBest = byAlignmentCorrections.best();
    MeasuredCorrection &defaultBest = byDefaultCorrections.best();
    const bool alignedWins = alignedBest.size < defaultBest.size;
    if (form != nullptr) {
        *form = alignedWins ? LabelForm::kAligned : LabelForm::kDefault;
    }
    if (correction != nullptr) {
        *correction = std::move(alignedWins ? alignedBest.diff : defaultBest.diff);
    }
    StreamSet &kept = alignedWins ? byAlignment : byDefault;
    for (size_t i = 0; i < kMaxStreamSetStreams; ++i) {
        newEncoded->stream(i) = std::move(kept.stream(i));
    }
    newEncoded->setCount(kept.count());
    return C_OK;
}

}  // namespace vxdelta
