// The patch and compression engine's public entry points: the one header the
// updater includes. Qt-free; nothing here throws. Every function is
// re-entrant and may run on several threads at once on different files.
#pragma once

#include <cstdint>

namespace vxdelta {

class ReadStream;
class WriteStream;

// Path strings are NUL-terminated bytes on this platform.
typedef char oschar;

// Result of the engine's numbered operations.
enum Status : int {
    C_OK = 1,
    C_GENERAL_ERROR = 2,            // a byte diff could not be applied, encoding failed
    C_READ_OPEN_ERROR = 3,          // the patch file cannot be opened or mapped
    C_READ_ERROR = 4,               // the old file cannot be read, or the new file written
    C_BAD_ENSEMBLE_MAGIC = 5,       // the patch does not start with the magic
    C_BAD_ENSEMBLE_VERSION = 6,     // the patch has another version
    C_BAD_ENSEMBLE_HEADER = 7,      // malformed header or transformation descriptions
    C_BAD_ENSEMBLE_CRC = 8,         // old file or result checksum mismatch
    C_BAD_BASE = 12,                // an element lies outside the old file
    C_STREAM_ERROR = 20,            // decompression, stream set, reserve or write failed
    C_STREAM_NOT_CONSUMED = 21,     // a stream was not read completely
    C_DESERIALIZATION_FAILED = 23,  // an encoded program could not be read
    C_INPUT_NOT_RECOGNIZED = 24,    // not an executable a disassembler accepts
    C_DISASSEMBLY_FAILED = 25,
    C_ASSEMBLY_FAILED = 26,
    C_TRIM_FAILED = 28,
    C_OUTPUT_LIMIT = 30,  // the result, or a stream decoded for it, exceeds the limit
};

// The ensemble patch formats. Both are made and applied by this engine; an
// updater applies only the formats it knows, so a patch for installed
// updaters of older releases must be made in the first format.
//   kFormat1: header version 20110216. The x86-64 disassembler labels only
//             call/jmp/jcc rel32, call/jmp through [rip+disp32] (FF 15,
//             FF 25) and lea/mov with REX 48/49 and [rip+disp32].
//   kFormat2: header version 20261213. The x86-64 disassembler labels every
//             [rip+disp32] operand: any legacy (66/F2/F3, segment, lock)
//             and REX prefixes, the 0F, 0F38 and 0F3A maps, VEX (C4/C5),
//             and forms whose immediate follows the displacement (the
//             target is relative to the instruction's end). Elements of
//             other kinds are disassembled as in the first format.
enum class PatchFormat : uint32_t {
    kFormat1 = 1,
    kFormat2 = 2,
};
constexpr PatchFormat kNewestPatchFormat = PatchFormat::kFormat2;

// The output limit of a caller that knows no size for the result.
constexpr uint64_t kNoOutputLimit = UINT64_MAX;

// Turns the compressed container at input into the uncompressed file at
// output. True only if the output was written completely and matches the
// stored checksum; output is not opened before the checksum is confirmed.
// Failures are logged to the diagnostic log. Never modifies input.
[[nodiscard]] bool DecompressFile(const oschar *input, const oschar *output);

// DecompressFile for a caller that knows the size the output must have
// (the signed size of the file it installs): a container that declares more
// than outputLimit bytes, or whose decoded section, programs or assembly
// declare or grow beyond what that output allows (InnerLimit in the engine:
// four times the limit and 1 MiB), is refused before the buffer is
// allocated, with a diagnostic-log line naming both figures, and nothing is
// written. C_OK; C_OUTPUT_LIMIT for such a refusal; C_READ_OPEN_ERROR when
// input cannot be opened or is empty; C_READ_ERROR when output cannot be
// written; C_STREAM_ERROR for any other failure.
[[nodiscard]] Status DecompressFileWithin(const oschar *input, const oschar *output,
                                          uint64_t outputLimit);

// Writes the compressed container of input to output; with tryExecutables,
// executables that a disassembler recognises are stored disassembled.
// The plain form (a file no disassembler recognises) is streamed from input
// to output, so that it holds no more memory than CompressFileMemory; output
// is removed when it cannot be written whole.
[[nodiscard]] bool CompressFile(const oschar *input, const oschar *output, bool tryExecutables);

// The memory CompressFile holds for a file of size bytes, for callers that
// budget several at once: a plain file's LZMA2 encoder and buffers, or, for
// a recognised executable, an estimate from its programs and their
// encoding (about 23 bytes per byte on a 24 MB x86-64 library).
uint64_t CompressFileMemory(uint64_t size, bool executable);

// True when a disassembler recognises the file at path (or a slice of it,
// for a universal Mach-O file); false also when it cannot be read.
[[nodiscard]] bool IsRecognisedExecutable(const oschar *path);

// Applies the ensemble patch at patchPath to the file at oldPath and writes
// the result to newPath (only after it has been built and verified). The
// patch's header names its format; a version of neither format is
// C_BAD_ENSEMBLE_VERSION. Returns C_OK or the failure's status.
[[nodiscard]] Status ApplyEnsemblePatchFiles(const oschar *oldPath, const oschar *patchPath,
                                             const oschar *newPath);

// ApplyEnsemblePatchFiles for a caller that knows the size the new file must
// have: a patch whose new file, decoded body, corrected streams or
// reassembled elements declare or grow beyond what outputLimit bytes of
// output allow is refused before the buffer is allocated, with a
// diagnostic-log line naming both figures, and C_OUTPUT_LIMIT; newPath is
// then not written.
[[nodiscard]] Status ApplyEnsemblePatchFilesWithin(const oschar *oldPath, const oschar *patchPath,
                                                   const oschar *newPath, uint64_t outputLimit);

// The in-memory core of ApplyEnsemblePatchFiles: the old file is old's
// remaining bytes, the patch patch's remaining bytes; the verified new file
// is appended to out (which callers pass empty; on failure it holds a
// partial result to discard). Never reads outside old, patch or its own
// buffers, whatever the patch holds. out's limit is the output limit of
// ApplyEnsemblePatchFilesWithin.
[[nodiscard]] Status ApplyEnsemblePatchStreams(const ReadStream &old, const ReadStream &patch,
                                               WriteStream *out);

// Appends an ensemble patch from old's to newData's remaining bytes to
// patch. Executable images found in both (a recognised file, or the
// recognised slices of a universal Mach-O file) become elements when that
// makes the patch smaller; otherwise the patch is a byte diff of the whole
// file. The patch is in the given format. C_OK, or C_GENERAL_ERROR when the
// patch cannot be built (inputs of 2^31 bytes or more, allocation failure).
[[nodiscard]] Status GenerateEnsemblePatch(const ReadStream &old, const ReadStream &newData,
                                           WriteStream *patch, PatchFormat format);

// GenerateEnsemblePatch over files; patchPath is written only on success.
// False (after logging why) when a file cannot be read or written or the
// patch cannot be built.
[[nodiscard]] bool GenerateEnsemblePatchFiles(const oschar *oldPath, const oschar *newPath,
                                              const oschar *patchPath, PatchFormat format);

// How a byte diff stores its body: the three stream lengths and the
// streams, an LZMA2 section per stream, or one LZMA2 section of the former.
enum ByteDiffMethod : uint8_t {
    kByteDiffUncompressed = 0,
    kByteDiffSectionPerStream = 1,
    kByteDiffSingleSection = 2,
};

// Outcome of the byte-diff file entry points: success, or the step that
// failed, so that a caller can name the file at fault.
enum class ByteDiffFileResult : int {
    kOk,
    kOldUnreadable,    // the old file cannot be opened or mapped
    kInputUnreadable,  // the new file, or the diff, cannot be opened or mapped
    kFailed,           // the diff cannot be made, or does not apply
    kOutputUnwritable,
};

// Writes to diffPath a byte diff from the file at oldPath to the file at
// newPath, with the "VXDIFF10" header and checksum when writeHeader is set
// and the body in the given method. diffPath is written only when the diff
// has been made.
[[nodiscard]] ByteDiffFileResult GenerateByteDiffFiles(const oschar *oldPath, const oschar *newPath,
                                                       const oschar *diffPath, bool writeHeader,
                                                       ByteDiffMethod method);

// Applies the byte diff at diffPath to the file at oldPath and writes the
// result to newPath, only once it has been built (and, with checkHeader,
// the diff's header and checksum have been verified).
[[nodiscard]] ByteDiffFileResult ApplyByteDiffFiles(const oschar *oldPath, const oschar *diffPath,
                                                    const oschar *newPath, bool checkHeader);

// An estimate of the peak memory GenerateEnsemblePatchFiles needs for files
// of these sizes, for callers that budget several at once: the byte diff's
// suffix array (4 bytes per old byte), the old file, the corrections (a byte
// per new byte; the new file's pages go as they are scanned) and the section
// encoders; for recognised executables the elements' programs and diffs
// (about 17 bytes per new byte on a 24 MB x86-64 library).
uint64_t PatchGenerationMemory(uint64_t oldSize, uint64_t newSize, bool executable);

}  // namespace vxdelta
