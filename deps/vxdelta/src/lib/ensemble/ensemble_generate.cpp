// The ensemble patch generator. Elements are the executable images that old
// and new have in common by kind; the encoded old elements are produced by
// the applier's own patcher, so the element correction starts from exactly
// the bytes the applier will have.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "aligned_element.h"
#include "beside_thread.h"
#include "bytediff.h"
#include "checksum.h"
#include "disassembler_factory.h"
#include "engine_log.h"
#include "ensemble_format.h"
#include "ensemble_generator.h"
#include "ensemble_streams.h"
#include "executable_images.h"
#include "file_io.h"
#include "freed_memory.h"
#include "lzma2_part_list.h"
#include "lzma2_section.h"
#include "transformation_patcher.h"
#include "vxdelta.h"

namespace vxdelta {

namespace {

struct Element {
    ExeType kind;
    ByteRange range;
};

// An old element, the new element it pairs with, their encoded forms, and
// the element correction of a patch of this pair alone.
struct ElementPair {
    Element old;
    StreamSet oldEncoded;
    StreamSet newEncoded;
    WriteStream onlyPairCorrection;
};

using PairList = std::vector<std::unique_ptr<ElementPair>>;

std::vector<Element> FindElements(const ReadStream &file) {
    std::vector<Element> elements;
    for (const ByteRange &range : CandidateImageRanges(file.position(), file.remaining())) {
        ExeType kind = EXE_UNKNOWN;
        size_t detected = 0;
        if (DetectExeType(file.position() + range.offset, range.length, &kind, &detected) == C_OK) {
            elements.push_back({kind, range});
        }
    }
    return elements;
}

// The encoded form of element, as an applier's transformElement makes it.
Status EncodeElement(const ReadStream &file, const Element &element, PatchFormat format,
                     StreamSet *encoded) {
    PatcherX86_32 patcher(file.position(), file.remaining(), format);
    patcher.setBase(static_cast<uint32_t>(element.range.offset),
                    static_cast<uint32_t>(element.range.length));
    ReadStreamSet noParameters;
    return patcher.transformElement(&noParameters, encoded);
}

// The i-th element of a kind in new pairs with the i-th element of that kind
// in old. Pairs whose images cannot both be encoded are left out.
PairList PairElements(const ReadStream &old, const ReadStream &newData, PatchFormat format) {
    const std::vector<Element> oldElements = FindElements(old);
    const std::vector<Element> newElements = FindElements(newData);
    std::vector<bool> used(oldElements.size(), false);
    PairList pairs;
    for (const Element &target : newElements) {
        for (size_t i = 0; i < oldElements.size(); ++i) {
            if (used[i] || oldElements[i].kind != target.kind) {
                continue;
            }
            used[i] = true;
            auto pair = std::make_unique<ElementPair>();
            pair->old = oldElements[i];
            if (EncodeElement(old, oldElements[i], format, &pair->oldEncoded) == C_OK &&
                EncodeNewElement(old, oldElements[i].range, newData, target.range, format,
                                 pair->oldEncoded, &pair->newEncoded, nullptr,
                                 &pair->onlyPairCorrection) == C_OK) {
                pairs.push_back(std::move(pair));
            } else {
                LogError("element left out: it cannot be encoded");
            }
            break;
        }
    }
    return pairs;
}

bool WriteDescriptions(const PairList &pairs, WriteStream *out) {
    bool ok = out->writeSizeVarint(pairs.size());
    for (const auto &pair : pairs) {
        ok = ok && out->writeVarint(static_cast<uint32_t>(pair->old.kind));
    }
    for (const auto &pair : pairs) {
        ok = ok && out->writeSizeVarint(pair->old.range.offset) &&
             out->writeSizeVarint(pair->old.range.length);
    }
    return ok;
}

bool Diff(const WriteStream &from, const WriteStream &to, WriteStream *out) {
    return GenerateByteDiff(from.reader(), to.reader(), out, false, kByteDiffUncompressed);
}

// The parameter correction: the patcher's parameters carry nothing, so the
// corrected parameters are the predicted ones.
bool WriteParameterCorrection(const PairList &pairs, WriteStream *out) {
    StreamSet predicted;
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (!WriteNestedSet(StreamSet(), &predicted)) {
            return false;
        }
    }
    WriteStream flat;
    return predicted.serialize(&flat) && Diff(flat, flat, out);
}

// Appends the reassembled new elements (read back from their flat set, as
// the applier does) to assembled.
bool ReassembleElements(const ReadStream &old, const PairList &pairs, const WriteStream &newFlat,
                        WriteStream *assembled) {
    ReadStreamSet elements;
    if (!elements.init(newFlat.data(), newFlat.length())) {
        return false;
    }
    // Assembly reads every format's operations: the patcher's format only
    // steers disassembly, which is not used here.
    PatcherX86_32 patcher(old.position(), old.remaining(), kNewestPatchFormat);
    for (size_t i = 0; i < pairs.size(); ++i) {
        ReadStreamSet own;
        if (!ReadNestedSet(&elements, &own) || patcher.reformElement(&own, assembled) != C_OK) {
            return false;
        }
    }
    return true;
}

// The final correction, from the final input (old, then the reassembled new
// elements) to newData. When the reassembled elements are the new file
// itself (a file that is one executable image, the common case) it is a copy
// of them, written without searching the old file and the elements; when
// there are none, it is the diff from old. Only a search through both takes
// a joined copy of them.
bool WriteFinalCorrection(const ReadStream &old, const WriteStream &assembled,
                          const ReadStream &newData, WriteStream *out) {
    const size_t length = assembled.length();
    if (length == 0) {
        return GenerateByteDiff(old, newData, out, false, kByteDiffUncompressed);
    }
    if (length == newData.remaining() &&
        std::memcmp(assembled.data(), newData.position(), length) == 0) {
        return WriteCopyByteDiff(old.remaining(), length, out);
    }
    WriteStream finalInput;
    return finalInput.write(old.position(), old.remaining()) &&
           finalInput.write(assembled.data(), length) &&
           GenerateByteDiff(finalInput.reader(), newData, out, false, kByteDiffUncompressed);
}

// The element correction and the new elements' flat set. Consumes the
// pairs' encoded elements: each is released once it is copied into the
// nested sets, so that no encoding is held twice for long. A patch of one
// pair takes the correction that pairing made.
bool WriteElementCorrection(PairList *pairs, WriteStream *correction, WriteStream *newFlat) {
    if (pairs->size() == 1) {
        ElementPair &only = *pairs->front();
        only.oldEncoded.release();
        *correction = std::move(only.onlyPairCorrection);
        const bool ok = !correction->failed() && SerializeSingleNestedSet(only.newEncoded, newFlat);
        only.newEncoded.release();
        return ok;
    }
    StreamSet oldElements;
    StreamSet newElements;
    for (const auto &pair : *pairs) {
        if (!WriteNestedSet(pair->oldEncoded, &oldElements) ||
            !WriteNestedSet(pair->newEncoded, &newElements)) {
            return false;
        }
        pair->oldEncoded.release();
        pair->newEncoded.release();
        pair->onlyPairCorrection.release();
    }
    WriteStream oldFlat;
    if (!oldElements.serialize(&oldFlat) || !newElements.serialize(newFlat)) {
        return false;
    }
    oldElements.release();
    newElements.release();
    return Diff(oldFlat, *newFlat, correction);
}

bool WriteElementAndFinalCorrections(const ReadStream &old, const ReadStream &newData,
                                     PairList *pairs, StreamSet *body, uint32_t *finalInputSize) {
    WriteStream newFlat;
    if (!WriteElementCorrection(pairs, &body->stream(kBodyElementCorrection), &newFlat)) {
        return false;
    }
    WriteStream assembled;
    if (!ReassembleElements(old, *pairs, newFlat, &assembled)) {
        return Fail("could not reassemble the new elements");
    }
    newFlat.release();
    const uint64_t finalInput = uint64_t{old.remaining()} + assembled.length();
    *finalInputSize = static_cast<uint32_t>(finalInput);
    return finalInput == *finalInputSize &&
           WriteFinalCorrection(old, assembled, newData, &body->stream(kBodyFinalCorrection));
}

// Below this many body bytes the body is also compressed as one preset-9
// part, and the shorter section is kept: on small bodies either form can
// win by a few percent, and both encoders together stay small.
constexpr size_t kBothFormsBelow = size_t{1} << 20;

// Compresses the body header and streams as one section appended to out.
// The byte diffs' corrections take the given sparse search (see
// Lzma2PartList), whose small window keeps the encoders of a large body
// small. The faster search only estimates a patch's size (see Generate):
// it takes the split form alone, as the preset-9 form is the costlier
// encoding and changes the size by a few percent at most.
bool EncodeBody(const WriteStream &bodyHeader, const StreamSet &body, Lzma2Search corrections,
                WriteStream *out) {
    Lzma2PartList split;
    Lzma2PartList whole;
    size_t total = bodyHeader.length();
    split.add({bodyHeader.data(), bodyHeader.length()}, Lzma2Search::kThorough);
    whole.add({bodyHeader.data(), bodyHeader.length()}, Lzma2Search::kThorough);
    for (size_t i = 0; i < body.count(); ++i) {
        const WriteStream &stream = body.stream(i);
        total += stream.length();
        whole.add({stream.data(), stream.length()}, Lzma2Search::kThorough);
        if (i == kBodyDescriptions) {
            split.add({stream.data(), stream.length()}, Lzma2Search::kThorough);
        } else {
            split.addByteDiff(stream.data(), stream.length(), corrections);
        }
    }
    if (total >= kBothFormsBelow || corrections != Lzma2Search::kSparseOptimal) {
        return split.encode(out);
    }
    WriteStream bySplit;
    WriteStream byWhole;
    if (!split.encode(&bySplit) || !whole.encode(&byWhole)) {
        return false;
    }
    return out->append(bySplit.length() <= byWhole.length() ? &bySplit : &byWhole);
}

// A patch before compression: its header and body streams.
struct PatchBody {
    EnsembleHeader header;
    StreamSet streams;
};

// Consumes the pairs' encoded elements.
bool BuildBody(const ReadStream &old, const ReadStream &newData, PairList *pairs,
               PatchFormat format, PatchBody *body) {
    StreamSet &streams = body->streams;
    streams.setCount(kBodyStreams);
    body->header.format = format;
    body->header.sourceChecksum = FileChecksum(old.position(), old.remaining());
    body->header.targetChecksum = FileChecksum(newData.position(), newData.remaining());
    return WriteDescriptions(*pairs, &streams.stream(kBodyDescriptions)) &&
           WriteParameterCorrection(*pairs, &streams.stream(kBodyParameterCorrection)) &&
           WriteElementAndFinalCorrections(old, newData, pairs, &streams,
                                           &body->header.finalInputSize);
}

// The body is compressed from its streams in place (a serialised copy of it
// would be as large again).
bool EncodePatch(const PatchBody &body, Lzma2Search corrections, WriteStream *out) {
    WriteStream bodyHeader;
    return body.streams.serializeHeader(&bodyHeader) && WriteEnsembleHeader(body.header, out) &&
           EncodeBody(bodyHeader, body.streams, corrections, out);
}

bool BuildPatch(const ReadStream &old, const ReadStream &newData, PairList *pairs,
                PatchFormat format, Lzma2Search corrections, WriteStream *out) {
    PatchBody body;
    return BuildBody(old, newData, pairs, format, &body) && EncodePatch(body, corrections, out);
}

struct ElementPatchResult {
    bool built = false;
    bool estimated = false;
};

// The patch with elements (consuming the pairs) and, when estimate is
// given, the plain patch with the faster search, which only estimates the
// plain patch's size. The estimate is built beside the element patch's
// compression, the longest phase, when the pairing's indexes and alignment,
// the generator's largest allocations, have gone. The compression takes the
// second thread: the estimate's index and streams are the larger
// allocations, and the heap that this thread frees can be handed back
// (ReleaseFreedMemory does not shrink another thread's heap).
ElementPatchResult BuildElementPatch(const ReadStream &old, const ReadStream &newData,
                                     PairList *pairs, PatchFormat format, WriteStream *withElements,
                                     WriteStream *estimate) {
    ElementPatchResult result;
    PatchBody body;
    const bool bodyBuilt = BuildBody(old, newData, pairs, format, &body);
    // What the pairing freed goes back before the estimate allocates.
    ReleaseFreedMemory();
    auto encode = [&] {
        result.built = bodyBuilt && EncodePatch(body, Lzma2Search::kSparseOptimal, withElements);
    };
    if (estimate == nullptr) {
        encode();
        return result;
    }
    auto estimatePlain = [&] {
        PairList none;
        result.estimated = BuildPatch(old, newData, &none, format, Lzma2Search::kSparse, estimate);
    };
    RunBeside(estimatePlain, encode);
    ReleaseFreedMemory();
    return result;
}

// The element patch replaces the plain one only when it applies back to
// exactly the new file.
bool Reproduces(const ReadStream &old, const ReadStream &newData, const WriteStream &patch) {
    WriteStream rebuilt;
    return ApplyEnsemblePatchStreams(old, patch.reader(), &rebuilt) == C_OK &&
           rebuilt.length() == newData.remaining() &&
           (rebuilt.length() == 0 ||
            std::memcmp(rebuilt.data(), newData.position(), rebuilt.length()) == 0);
}

// True when old and new both hold an image of some one kind, so that the
// patch with elements is worth building.
bool MayPairElements(const ReadStream &old, const ReadStream &newData) {
    const std::vector<Element> oldElements = FindElements(old);
    for (const Element &target : FindElements(newData)) {
        for (const Element &element : oldElements) {
            if (element.kind == target.kind) {
                return true;
            }
        }
    }
    return false;
}

// The patch with elements when old and new have elements to pair, it
// applies back to the new file and (unless use is kAlways) it is smaller
// than the plain patch's estimate; else the plain patch with the optimal
// search for its corrections. The estimate, built with the faster search in
// the split form only, is enough to see that the patch with elements is
// smaller (the usual case for executables); the plain patch itself is built
// only when it is kept.
Status Generate(const ReadStream &old, const ReadStream &newData, WriteStream *patch,
                ElementUse use, PatchFormat format) {
    PairList pairs =
        MayPairElements(old, newData) ? PairElements(old, newData, format) : PairList();
    if (!pairs.empty()) {
        const bool always = use == ElementUse::kAlways;
        WriteStream withElements;
        WriteStream estimate;
        const ElementPatchResult result = BuildElementPatch(
            old, newData, &pairs, format, &withElements, always ? nullptr : &estimate);
        if (!always && !result.estimated) {
            return FailWith(C_GENERAL_ERROR, "could not build the patch");
        }
        const bool wanted = result.built && (always || withElements.length() < estimate.length());
        if (wanted && Reproduces(old, newData, withElements)) {
            return patch->append(&withElements) ? C_OK : C_STREAM_ERROR;
        }
        if (always) {
            return FailWith(C_GENERAL_ERROR, "the patch with elements does not apply back");
        }
    }
    WriteStream plain;
    PairList none;
    if (!BuildPatch(old, newData, &none, format, Lzma2Search::kSparseOptimal, &plain)) {
        return FailWith(C_GENERAL_ERROR, "could not build the patch");
    }
    return patch->append(&plain) ? C_OK : C_STREAM_ERROR;
}

}  // namespace

Status GenerateEnsemblePatch(const ReadStream &old, const ReadStream &newData, WriteStream *patch,
                             ElementUse use, PatchFormat format) {
    try {
        return Generate(old, newData, patch, use, format);
    } catch (const std::bad_alloc &) {
        return FailWith(C_GENERAL_ERROR, "out of memory while building the patch");
    }
}

Status GenerateEnsemblePatch(const ReadStream &old, const ReadStream &newData, WriteStream *patch,
                             PatchFormat format) {
    return GenerateEnsemblePatch(old, newData, patch, ElementUse::kWhenSmaller, format);
}

bool GenerateEnsemblePatchFiles(const oschar *oldPath, const oschar *newPath,
                                const oschar *patchPath, PatchFormat format) {
    MappedFile old;
    MappedFile newFile;
    if (!old.open(oldPath) || !newFile.open(newPath)) {
        return Fail("could not open input file");
    }
    WriteStream patch;
    if (GenerateEnsemblePatch(ReadStream(old.data(), old.size()),
                              ReadStream(newFile.data(), newFile.size()), &patch, format) != C_OK) {
        return false;
    }
    if (!WriteWholeFile(patchPath, patch.data(), patch.length())) {
        return Fail("could not write output file");
    }
    return true;
}

uint64_t PatchGenerationMemory(uint64_t oldSize, uint64_t newSize, bool executable) {
    constexpr uint64_t kEncoders = uint64_t{32} << 20;
    constexpr uint64_t kExecutableBytesPerByte = 9;
    const uint64_t byteDiff = 5 * oldSize + newSize + kEncoders;
    return executable
               ? std::max(byteDiff, kExecutableBytesPerByte * (oldSize + newSize) + kEncoders)
               : byteDiff;
}

}  // namespace vxdelta
