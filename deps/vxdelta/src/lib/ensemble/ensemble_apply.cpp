// Ensemble patch apply: the header and old-file checks, then the element
// pipeline (descriptions, parameter correction, transform up, element
// correction, transform down) and the final correction.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "bytediff.h"
#include "bytediff_format.h"
#include "checksum.h"
#include "ensemble_format.h"
#include "ensemble_streams.h"
#include "exe_type.h"
#include "file_io.h"
#include "lzma2_section.h"
#include "transformation_patcher.h"
#include "vxdelta.h"

namespace vxdelta {

namespace {

using PatcherList = std::vector<std::unique_ptr<TransformationPatcher>>;

// Every element takes at least one byte for its kind, so a count beyond the
// stream's bytes is malformed and never reaches the allocator.
Status ReadDescriptions(ReadStream *descriptions, const ReadStream &old, PatchFormat format,
                        PatcherList *patchers) {
    uint32_t count = 0;
    if (!descriptions->readVarint(&count) || count > descriptions->remaining()) {
        return C_BAD_ENSEMBLE_HEADER;
    }
    patchers->reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t kind = 0;
        if (!descriptions->readVarint(&kind) || kind < 1 || kind > kLastExeType) {
            return C_BAD_ENSEMBLE_HEADER;
        }
        patchers->emplace_back(new PatcherX86_32(old.position(), old.remaining(), format));
    }
    for (auto &patcher : *patchers) {
        const Status status = patcher->readParameters(descriptions);
        if (status != C_OK) {
            return status;
        }
    }
    return descriptions->empty() ? C_OK : C_BAD_ENSEMBLE_HEADER;
}

// Serialises set flat, releasing each of its streams once copied (set ends
// empty), applies the correction to it and parses the result into
// corrected, whose streams view storage. flat is reserved at its size: a
// large buffer that grows may be copied whole.
Status CorrectSet(StreamSet *set, ReadStream *correction, WriteStream *storage,
                  ReadStreamSet *corrected) {
    WriteStream flat;
    size_t total = 0;
    for (size_t i = 0; i < set->count(); ++i) {
        total += set->stream(i).length();
    }
    if (!set->serializeHeader(&flat) || !flat.reserve(flat.length() + total)) {
        return C_STREAM_ERROR;
    }
    for (size_t i = 0; i < set->count(); ++i) {
        WriteStream &stream = set->stream(i);
        if (!flat.write(stream.data(), stream.length())) {
            return C_STREAM_ERROR;
        }
        stream.release();
    }
    if (!ApplyByteDiff(flat.reader(), correction, storage, false)) {
        return C_GENERAL_ERROR;
    }
    return corrected->init(storage->data(), storage->length()) ? C_OK : C_STREAM_ERROR;
}

Status PredictParameters(const PatcherList &patchers, StreamSet *predicted) {
    for (const auto &patcher : patchers) {
        StreamSet element;
        const Status status = patcher->predictParameters(&element);
        if (status != C_OK) {
            return status;
        }
        if (!WriteNestedSet(element, predicted)) {
            return C_STREAM_ERROR;
        }
    }
    return C_OK;
}

Status TransformUp(const PatcherList &patchers, ReadStreamSet *parameters, StreamSet *elements) {
    for (const auto &patcher : patchers) {
        ReadStreamSet own;
        if (!ReadNestedSet(parameters, &own)) {
            return C_STREAM_ERROR;
        }
        StreamSet transformed;
        const Status status = patcher->transformElement(&own, &transformed);
        if (status != C_OK) {
            return status;
        }
        if (!own.consumed()) {
            return C_STREAM_NOT_CONSUMED;
        }
        if (!WriteNestedSet(transformed, elements)) {
            return C_STREAM_ERROR;
        }
    }
    return parameters->consumed() ? C_OK : C_STREAM_NOT_CONSUMED;
}

Status TransformDown(const PatcherList &patchers, ReadStreamSet *elements, WriteStream *output) {
    for (const auto &patcher : patchers) {
        ReadStreamSet own;
        if (!ReadNestedSet(elements, &own)) {
            return C_STREAM_ERROR;
        }
        const Status status = patcher->reformElement(&own, output);
        if (status != C_OK) {
            return status;
        }
        if (!own.consumed()) {
            return C_STREAM_NOT_CONSUMED;
        }
    }
    return elements->consumed() ? C_OK : C_STREAM_NOT_CONSUMED;
}

// The prediction in the header is untrusted: the old file and the
// reassembled elements cannot plausibly exceed a few times the old file, so a
// larger figure is not reserved up front (the buffer still grows if needed).
size_t PlausibleFinalInputSize(uint32_t predicted, size_t oldSize) {
    constexpr size_t kSlack = 1 << 20;
    const size_t bound = oldSize * 4 + kSlack;
    return predicted < bound ? predicted : bound;
}

// True when correction, applied to the old file followed by the reassembled
// elements, yields the first *length reassembled bytes: the form the
// generator writes when the elements are the new file (an uncompressed byte
// diff of two triples, a move past the old file and a copy of *length bytes,
// with zero corrections and no inserted bytes).
bool IsCopyOfElements(ReadStream correction, size_t oldSize, uint32_t *length) {
    ByteDiffStreams streams;
    if (!ReadUncompressedByteDiff(&correction, length, &streams) || *length == 0 ||
        streams.corrections.remaining() != *length || !streams.inserted.empty()) {
        return false;
    }
    ReadStream &control = streams.control;
    int32_t triples[6] = {};
    for (int32_t &value : triples) {
        if (!control.readSignedVarint(&value)) {
            return false;
        }
    }
    const int32_t expected[6] = {0, 0, static_cast<int32_t>(oldSize), static_cast<int32_t>(*length),
                                 0, 0};
    if (oldSize > static_cast<size_t>(INT32_MAX) || !control.empty() ||
        !std::equal(triples, triples + 6, expected)) {
        return false;
    }
    const uint8_t *bytes = streams.corrections.position();
    return std::all_of(bytes, bytes + *length, [](uint8_t b) { return b == 0; });
}

// Where the elements are reassembled: at the end of out when the final
// correction is a copy of them (see IsCopyOfElements), which then keeps the
// copied bytes, without the old file's copy in front of them or a copy of
// the result; else into finalInput after the old file.
struct FinalStep {
    bool copyOfElements = false;
    // Without elements the final input is the old file alone: it is read in
    // place instead of copied, which saves the old file's size in memory.
    bool oldIsInput = false;
    uint32_t copied = 0;
    size_t start = 0;  // of the new file in out
    WriteStream finalInput;
};

// The final input is the old file followed by the reassembled elements,
// which are intermediates of the output.
size_t FinalInputLimit(size_t oldSize, size_t outputLimit) {
    const size_t inner = InnerLimit(outputLimit);
    return inner > kNoLimit - oldSize ? kNoLimit : oldSize + inner;
}

// Appends from's bytes to to window by window; release, if given, hears of
// every window copied.
bool CopyReleasing(const ReadStream &from, WriteStream *to, InputReleaser *release) {
    constexpr size_t kWindow = size_t{4} << 20;
    for (size_t done = 0; done < from.remaining();) {
        const size_t window = std::min(kWindow, from.remaining() - done);
        if (!to->write(from.position() + done, window)) {
            return false;
        }
        done += window;
        if (release != nullptr) {
            release->releaseBefore(from.position() + done);
        }
    }
    return true;
}

Status PrepareFinalStep(const ReadStream &old, const EnsembleHeader &header,
                        const ReadStream &correction, bool hasElements, WriteStream *out,
                        FinalStep *step, InputReleaser *oldRelease) {
    step->start = out->length();
    step->copyOfElements = IsCopyOfElements(correction, old.remaining(), &step->copied);
    if (step->copyOfElements) {
        return WithinLimit("Ensemble patch's new file", step->copied, RoomWithinLimit(*out)) &&
                       out->reserve(step->start + step->copied)
                   ? C_OK
                   : C_STREAM_ERROR;
    }
    if (!hasElements) {
        step->oldIsInput = true;
        return C_OK;
    }
    step->finalInput.setLimit(FinalInputLimit(old.remaining(), out->limit()));
    const size_t expected = std::min(
        PlausibleFinalInputSize(header.finalInputSize, old.remaining()), step->finalInput.limit());
    return step->finalInput.reserve(expected) && CopyReleasing(old, &step->finalInput, oldRelease)
               ? C_OK
               : C_STREAM_ERROR;
}

// bodyStorage holds the correction; the new file is built inside it (it is
// not needed afterwards), whether the old file alone or the old file and the
// reassembled elements are the input.
Status FinishFinalStep(const ReadStream &old, FinalStep *step, ReadStream *correction,
                       WriteStream *bodyStorage, WriteStream *out, InputReleaser *oldRelease) {
    if (step->oldIsInput) {
        return ApplyByteDiffWithin(old, correction, bodyStorage, out, oldRelease) ? C_OK
                                                                                  : C_GENERAL_ERROR;
    }
    if (!step->copyOfElements) {
        return ApplyByteDiffWithin(step->finalInput.reader(), correction, bodyStorage, out)
                   ? C_OK
                   : C_GENERAL_ERROR;
    }
    if (out->length() - step->start < step->copied) {
        return C_GENERAL_ERROR;
    }
    out->truncate(step->start + step->copied);
    return C_OK;
}

// The patch's body: its LZMA2 section, decoded into storage, which set
// views. It can be released and decoded again.
struct DecodedBody {
    ReadStream section;  // the patch from the section on
    InputReleaser *patchRelease = nullptr;
    WriteStream storage;
    ReadStreamSet set;

    Status decode() {
        ReadStream in = section;
        if (!DecodeLzma2Section(&in, &storage, patchRelease)) {
            return C_STREAM_ERROR;
        }
        if (!set.init(storage.data(), storage.length())) {
            return C_STREAM_ERROR;
        }
        return set.count() < kBodyStreams ? C_BAD_ENSEMBLE_HEADER : C_OK;
    }
    void release() {
        set.reset(0);
        storage.release();
    }
};

// Drops every page of old its owner holds (they are read from the file
// again if needed): told a position before the last one, the owner counts
// its next step from there, and the end is then a step or more past it.
void ReleaseAll(const ReadStream &old, InputReleaser *release) {
    if (release != nullptr) {
        release->releaseBefore(old.position());
        release->releaseBefore(old.position() + old.remaining());
    }
}

// Steps after the body set has been read: the element pipeline and the
// final correction, appending the new file to out.
Status ApplyBody(const ReadStream &old, const EnsembleHeader &header, DecodedBody *body,
                 WriteStream *out, InputReleaser *oldRelease) {
    PatcherList patchers;
    Status status =
        ReadDescriptions(body->set.stream(kBodyDescriptions), old, header.format, &patchers);
    if (status != C_OK) {
        return status;
    }
    StreamSet predicted;
    status = PredictParameters(patchers, &predicted);
    if (status != C_OK) {
        return status;
    }
    WriteStream parameterStorage;
    parameterStorage.setLimit(InnerLimit(out->limit()));
    ReadStreamSet parameters;
    status = CorrectSet(&predicted, body->set.stream(kBodyParameterCorrection), &parameterStorage,
                        &parameters);
    if (status != C_OK) {
        return status;
    }
    // The transform holds several times the elements' size; the body, as
    // large as the new file and more, is decoded again after it.
    if (!patchers.empty()) {
        body->release();
    }
    StreamSet encodedOld;
    status = TransformUp(patchers, &parameters, &encodedOld);
    if (status == C_OK && !patchers.empty()) {
        ReleaseAll(old, oldRelease);
        status = body->decode();
    }
    if (status != C_OK) {
        return status;
    }
    WriteStream elementStorage;
    elementStorage.setLimit(InnerLimit(out->limit()));
    ReadStreamSet elements;
    status = CorrectSet(&encodedOld, body->set.stream(kBodyElementCorrection), &elementStorage,
                        &elements);
    if (status != C_OK) {
        return status;
    }
    FinalStep step;
    status = PrepareFinalStep(old, header, *body->set.stream(kBodyFinalCorrection),
                              !patchers.empty(), out, &step, oldRelease);
    if (status == C_OK && step.copyOfElements) {
        // Neither correction is read again: only the elements make the file.
        body->release();
    }
    if (status == C_OK) {
        status = TransformDown(patchers, &elements, step.copyOfElements ? out : &step.finalInput);
    }
    elementStorage.release();
    if (status == C_OK) {
        status = FinishFinalStep(old, &step, body->set.stream(kBodyFinalCorrection), &body->storage,
                                 out, oldRelease);
    }
    if (status != C_OK) {
        return status;
    }
    const size_t start = step.start;
    return FileChecksum(out->data() + start, out->length() - start) == header.targetChecksum
               ? C_OK
               : C_BAD_ENSEMBLE_CRC;
}

// Where the old file and the patch come from: their owners, if given, hear
// of the bytes read (see InputReleaser), so that mapped files need not stay
// resident beside the new file.
struct InputOwners {
    InputReleaser *old = nullptr;
    InputReleaser *patch = nullptr;
};

Status ApplyStreams(const ReadStream &old, ReadStream patch, WriteStream *out,
                    const InputOwners &owners) {
    EnsembleHeader header;
    const Status status = ReadEnsembleHeader(&patch, &header);
    if (status != C_OK) {
        return status;
    }
    if (FileChecksum(old.position(), old.remaining(), owners.old) != header.sourceChecksum) {
        return C_BAD_ENSEMBLE_CRC;
    }
    DecodedBody body;
    body.section = patch;
    body.patchRelease = owners.patch;
    body.storage.setLimit(InnerLimit(out->limit()));
    const Status decoded = body.decode();
    return decoded == C_OK ? ApplyBody(old, header, &body, out, owners.old) : decoded;
}

Status ApplyGuarded(const ReadStream &old, const ReadStream &patch, WriteStream *out,
                    const InputOwners &owners) {
    const unsigned refusals = LimitRefusals();
    Status status = C_STREAM_ERROR;
    try {
        status = ApplyStreams(old, patch, out, owners);
    } catch (const std::bad_alloc &) {
        status = C_STREAM_ERROR;
    }
    return status != C_OK && LimitRefusals() != refusals ? C_OUTPUT_LIMIT : status;
}

}  // namespace

Status ApplyEnsemblePatchStreams(const ReadStream &old, const ReadStream &patch, WriteStream *out) {
    return ApplyGuarded(old, patch, out, InputOwners());
}

Status ApplyEnsemblePatchFiles(const oschar *oldPath, const oschar *patchPath,
                               const oschar *newPath) {
    return ApplyEnsemblePatchFilesWithin(oldPath, patchPath, newPath, kNoOutputLimit);
}

Status ApplyEnsemblePatchFilesWithin(const oschar *oldPath, const oschar *patchPath,
                                     const oschar *newPath, uint64_t outputLimit) {
    MappedFile patchFile;
    if (!patchFile.open(patchPath)) {
        return C_READ_OPEN_ERROR;
    }
    const ReadStream patch(patchFile.data(), patchFile.size());
    ReadStream headerReader = patch;
    EnsembleHeader header;
    Status status = ReadEnsembleHeader(&headerReader, &header);
    if (status != C_OK) {
        return status;
    }
    MappedFile oldFile;
    if (!oldFile.open(oldPath)) {
        return C_READ_ERROR;
    }
    WriteStream out;
    out.setLimit(static_cast<size_t>(std::min<uint64_t>(outputLimit, kNoLimit)));
    MappedInputReleaser oldRelease(&oldFile);
    MappedInputReleaser patchRelease(&patchFile);
    status = ApplyGuarded(ReadStream(oldFile.data(), oldFile.size()), patch, &out,
                          InputOwners{&oldRelease, &patchRelease});
    if (status != C_OK) {
        return status;
    }
    return WriteWholeFile(newPath, out.data(), out.length()) ? C_OK : C_READ_ERROR;
}

}  // namespace vxdelta
