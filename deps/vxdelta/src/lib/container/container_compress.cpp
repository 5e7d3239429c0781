// The container generator: directive 2 for executables a disassembler
// recognises (a universal Mach-O file slice by slice), directive 1 otherwise.
// A file's directive 1 container is streamed from the file to the output:
// neither is held in memory, so that its memory is its encoder's.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "bytediff.h"
#include "checksum.h"
#include "container.h"
#include "disassembler_factory.h"
#include "encoded_program.h"
#include "engine_log.h"
#include "executable_images.h"
#include "file_io.h"
#include "lzma2_section.h"
#include "vxdelta.h"

namespace vxdelta {

namespace {

bool WriteHeader(uint32_t checksum, uint32_t directive, WriteStream *out) {
    return out->writeVarint(kContainerMagic) && out->writeVarint(checksum) &&
           out->writeVarint(directive);
}

// Encodes, serialises and assembles one program: its set goes to stream,
// its bytes are appended to assembly.
bool StoreProgram(AsmProgram *program, WriteStream *stream, WriteStream *assembly) {
    if (program->trimLabels() != C_OK) {
        return Fail("could not trim labels");
    }
    EncodedProgram encoded;
    if (EncodeProgram(*program, &encoded) != C_OK) {
        return Fail("could not encode program");
    }
    LogEncodedProgramSummary(encoded);
    StreamSet set;
    if (WriteEncodedProgram(encoded, &set) != C_OK || !set.serialize(stream)) {
        return Fail("could not write encoded program");
    }
    if (AssembleProgram(encoded, assembly) != C_OK) {
        return Fail("could not assemble program");
    }
    return true;
}

// The recognised images of a file: every recognised slice of a universal
// Mach-O file, else the whole file if it is recognised.
std::vector<std::unique_ptr<AsmProgram>> DisassembleImages(const uint8_t *data, size_t size) {
    std::vector<std::unique_ptr<AsmProgram>> programs;
    for (const ByteRange &range : CandidateImageRanges(data, size)) {
        std::unique_ptr<AsmProgram> program;
        if (DisassembleExecutable(data + range.offset, range.length, &program) == C_OK) {
            programs.push_back(std::move(program));
        }
    }
    return programs;
}

bool CompressPlain(const uint8_t *data, size_t size, WriteStream *out) {
    return WriteHeader(FileChecksum(data, size), kDirectivePlain, out) &&
           EncodeLzma2Section(data, size, out);
}

// The directive 2 container of a file with recognised images into out;
// false (out untouched) when there are none or they cannot be stored.
bool CompressExecutable(const uint8_t *data, size_t size, WriteStream *out) {
    std::vector<std::unique_ptr<AsmProgram>> programs;
    try {
        programs = DisassembleImages(data, size);
    } catch (const std::bad_alloc &) {
        programs.clear();
    }
    if (programs.empty()) {
        return false;
    }
    std::vector<AsmProgram *> raw;
    raw.reserve(programs.size());
    for (auto &program : programs) {
        raw.push_back(program.get());
    }
    WriteStream candidate;
    if (CompressWithPrograms(data, size, raw.data(), raw.size(), &candidate)) {
        return out->append(&candidate);
    }
    LogError("falling back to default compression");
    return false;
}

// The bytes of an open file from its current offset, read in the pieces
// asked for; it keeps the checksum of what it has given.
class FileSource : public ByteSource {
public:
    explicit FileSource(int fd) : m_Fd(fd) {}

    bool read(uint8_t *dst, size_t n) override {
        for (size_t done = 0; done < n;) {
            const ssize_t got = ::read(m_Fd, dst + done, n - done);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return false;
            }
            done += static_cast<size_t>(got);
        }
        m_Checksum = ContinueFileChecksum(m_Checksum, dst, n);
        return true;
    }
    // Starts again from the file's first byte.
    bool rewind() {
        m_Checksum = kChecksumStart;
        return lseek(m_Fd, 0, SEEK_SET) == 0;
    }
    uint32_t checksum() const { return m_Checksum; }

private:
    int m_Fd;
    uint32_t m_Checksum = kChecksumStart;
};

class FileSink : public ByteSink {
public:
    explicit FileSink(FILE *file) : m_File(file) {}
    bool write(const uint8_t *bytes, size_t n) override {
        return n == 0 || std::fwrite(bytes, 1, n, m_File) == n;
    }

private:
    FILE *m_File;
};

// The checksum of size bytes of source, read in block-sized pieces.
bool ReadChecksum(FileSource *source, uint64_t size, std::vector<uint8_t> *block) {
    for (uint64_t left = size; left != 0;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, block->size()));
        if (!source->read(block->data(), n)) {
            return false;
        }
        left -= n;
    }
    return true;
}

constexpr size_t kChecksumBlock = size_t{1} << 20;

// The directive 1 container of the open regular file of size bytes into
// output, streamed: the file is read twice (its checksum leads the
// container), and a file whose bytes change between the reads is refused.
bool StreamPlainFile(int fd, uint64_t size, FILE *output) {
    FileSource source(fd);
    std::vector<uint8_t> block;
    try {
        block.resize(kChecksumBlock);
    } catch (const std::bad_alloc &) {
        return Fail("could not read input file");
    }
    if (!ReadChecksum(&source, size, &block)) {
        return Fail("could not read input file");
    }
    const uint32_t checksum = source.checksum();
    block = std::vector<uint8_t>();
    WriteStream header;
    FileSink sink(output);
    if (!WriteHeader(checksum, kDirectivePlain, &header) ||
        !sink.write(header.data(), header.length())) {
        return Fail("could not write output file");
    }
    if (!source.rewind() || !StreamLzma2Section(&source, size, &sink)) {
        return Fail("could not compress input file");
    }
    if (source.checksum() != checksum) {
        return Fail("input file changed while it was compressed");
    }
    return true;
}

// CompressFile's plain form; output is removed unless it was written whole.
bool CompressPlainFile(const oschar *input, const oschar *output) {
    const int fd = ::open(input, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return Fail("could not open input file");
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return Fail("could not open input file");
    }
    FILE *file = std::fopen(output, "wb");
    if (file == nullptr) {
        ::close(fd);
        return Fail("could not write output file");
    }
    const bool streamed = StreamPlainFile(fd, static_cast<uint64_t>(info.st_size), file);
    const bool closed = std::fclose(file) == 0;
    ::close(fd);
    if (!streamed || !closed) {
        std::remove(output);
        return streamed ? Fail("could not write output file") : false;
    }
    return true;
}

}  // namespace

bool CompressWithPrograms(const uint8_t *data, size_t size, AsmProgram *const *programs,
                          size_t count, WriteStream *out) {
    if (count + 1 > kMaxStreamSetStreams) {
        return Fail("too many programs");
    }
    StreamSet set;
    set.setCount(count + 1);
    WriteStream assembly;
    for (size_t i = 0; i < count; ++i) {
        if (!StoreProgram(programs[i], &set.stream(i), &assembly)) {
            return false;
        }
    }
    if (!GenerateByteDiff(assembly.reader(), ReadStream(data, size), &set.stream(count), false,
                          kByteDiffUncompressed)) {
        return Fail("could not generate diff");
    }
    assembly.release();
    WriteStream payload;
    if (!set.serialize(&payload)) {
        return Fail("could not write dis_and_diff set");
    }
    set.release();
    return WriteHeader(FileChecksum(data, size), kDirectiveDisAndDiff, out) &&
           EncodeLzma2Section(payload.data(), payload.length(), out);
}

bool CompressBuffer(const uint8_t *data, size_t size, bool tryExecutables, WriteStream *out) {
    if (tryExecutables && CompressExecutable(data, size, out)) {
        return true;
    }
    return CompressPlain(data, size, out);
}

bool CompressFile(const oschar *input, const oschar *output, bool tryExecutables) {
    if (tryExecutables) {
        // Only a recognised executable is held in memory; recognising one
        // reads its headers.
        MappedFile file;
        if (!file.open(input)) {
            return Fail("could not open input file");
        }
        WriteStream out;
        if (CompressExecutable(file.data(), file.size(), &out)) {
            if (!WriteWholeFile(output, out.data(), out.length())) {
                return Fail("could not write output file");
            }
            return true;
        }
    }
    return CompressPlainFile(input, output);
}

uint64_t CompressFileMemory(uint64_t size, bool executable) {
    constexpr uint64_t kExecutableBytesPerByte = 24;
    const uint64_t plain = StreamLzma2SectionMemory(size) + kChecksumBlock;
    return executable ? std::max(plain, kExecutableBytesPerByte * size) : plain;
}

bool IsRecognisedExecutable(const oschar *path) {
    MappedFile file;
    if (!file.open(path)) {
        return false;
    }
    for (const ByteRange &range : CandidateImageRanges(file.data(), file.size())) {
        ExeType kind = EXE_UNKNOWN;
        size_t length = 0;
        if (DetectExeType(file.data() + range.offset, range.length, &kind, &length) == C_OK) {
            return true;
        }
    }
    return false;
}

}  // namespace vxdelta
