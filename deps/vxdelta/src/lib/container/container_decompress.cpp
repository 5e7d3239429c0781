#include <algorithm>

#include "bytediff.h"
#include "checksum.h"
#include "container.h"
#include "encoded_program.h"
#include "engine_log.h"
#include "file_io.h"
#include "lzma2_section.h"
#include "vxdelta.h"

namespace vxdelta {

namespace {

// Reads the encoded program serialised in stream.
bool ReadStoredProgram(const ReadStream &stream, EncodedProgram *program) {
    ReadStreamSet programSet;
    if (!programSet.init(stream)) {
        return Fail("could not init program_source set");
    }
    if (ReadEncodedProgram(&programSet, program) != C_OK) {
        return Fail("could not read encoded program");
    }
    return true;
}

// The decoded section holds one stored program per executable part, then
// the byte diff that corrects their assembly. Each program's stored bytes
// are dropped from the section once the program has been read from them, so
// that the section, the program and the assembly are not all held at once:
// for a large executable they are each about as large as the file.
bool DecompressDisAndDiff(ReadStream *payload, WriteStream *out, InputReleaser *release) {
    WriteStream work;
    work.setLimit(InnerLimit(out->limit()));
    if (!DecodeLzma2Section(payload, &work, release)) {
        return Fail("could not decompress file");
    }
    ReadStreamSet set;
    if (!set.init(work.data(), work.length())) {
        return Fail("could not init dif_and_dis set");
    }
    const size_t count = set.count();
    if (count < 2) {
        return Fail("dis_and_diff too small");
    }
    // Where each stream lies in work, as offsets that stay valid when the
    // front of work is dropped; the streams follow each other in order.
    size_t offsets[kMaxStreamSetStreams] = {};
    size_t lengths[kMaxStreamSetStreams] = {};
    for (size_t i = 0; i < count; ++i) {
        offsets[i] = static_cast<size_t>(set.stream(i)->position() - work.data());
        lengths[i] = set.stream(i)->remaining();
    }
    size_t dropped = 0;
    WriteStream assembly;
    assembly.setLimit(InnerLimit(out->limit()));
    for (size_t i = 0; i + 1 < count; ++i) {
        EncodedProgram program;
        if (!ReadStoredProgram(ReadStream(work.data() + offsets[i] - dropped, lengths[i]),
                               &program)) {
            return false;
        }
        work.dropFront(offsets[i + 1] - dropped);
        dropped = offsets[i + 1];
        if (AssembleProgram(program, &assembly) != C_OK) {
            return Fail("could not assemble program");
        }
    }
    // The file is built inside work, which holds nothing else any more.
    ReadStream diff(work.data() + offsets[count - 1] - dropped, lengths[count - 1]);
    if (!ApplyByteDiffWithin(assembly.reader(), &diff, &work, out)) {
        return Fail("could not apply diff");
    }
    return true;
}

}  // namespace

bool DecompressBuffer(const uint8_t *data, size_t size, WriteStream *out, InputReleaser *release) {
    ReadStream in(data, size);
    uint32_t magic = 0;
    uint32_t checksum = 0;
    uint32_t directive = 0;
    if (!in.readVarint(&magic) || !in.readVarint(&checksum) || !in.readVarint(&directive)) {
        return Fail("could not read lzma header");
    }
    if (magic != kContainerMagic) {
        return Fail("not lzma file");
    }
    if (directive == kDirectivePlain) {
        if (!DecodeLzma2Section(&in, out, release)) {
            return Fail("could not decompress file");
        }
    } else if (directive == kDirectiveDisAndDiff) {
        if (!DecompressDisAndDiff(&in, out, release)) {
            return false;
        }
    } else {
        return Fail("Unknown preprocessing dirrective");
    }
    if (FileChecksum(out->data(), out->length()) != checksum) {
        return Fail("crc mismatch");
    }
    return true;
}

Status DecompressFileWithin(const oschar *input, const oschar *output, uint64_t outputLimit) {
    WriteStream out;
    out.setLimit(static_cast<size_t>(std::min<uint64_t>(outputLimit, kNoLimit)));
    {
        MappedFile file;
        if (!file.open(input) || file.size() == 0) {
            return FailWith(C_READ_OPEN_ERROR, "could not open lzma file");
        }
        MappedInputReleaser release(&file);
        const unsigned refusals = LimitRefusals();
        if (!DecompressBuffer(file.data(), file.size(), &out, &release)) {
            return LimitRefusals() != refusals ? C_OUTPUT_LIMIT : C_STREAM_ERROR;
        }
    }
    if (!WriteWholeFile(output, out.data(), out.length())) {
        return FailWith(C_READ_ERROR, "could not write output file");
    }
    return C_OK;
}

bool DecompressFile(const oschar *input, const oschar *output) {
    return DecompressFileWithin(input, output, kNoOutputLimit) == C_OK;
}

}  // namespace vxdelta
