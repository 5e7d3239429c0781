// The byte diff over files, for callers that see only the public header.
#include "bytediff.h"
#include "file_io.h"
#include "vxdelta.h"

namespace vxdelta {

namespace {

// Maps the old file and the input file, runs make over their bytes and
// writes what it appended to outputPath.
template <typename Make>
ByteDiffFileResult OverMappedFiles(const oschar *oldPath, const oschar *inputPath,
                                   const oschar *outputPath, const Make &make) {
    MappedFile old;
    MappedFile input;
    if (!old.open(oldPath)) {
        return ByteDiffFileResult::kOldUnreadable;
    }
    if (!input.open(inputPath)) {
        return ByteDiffFileResult::kInputUnreadable;
    }
    WriteStream out;
    if (!make(ReadStream(old.data(), old.size()), ReadStream(input.data(), input.size()), &out)) {
        return ByteDiffFileResult::kFailed;
    }
    if (!WriteWholeFile(outputPath, out.data(), out.length())) {
        return ByteDiffFileResult::kOutputUnwritable;
    }
    return ByteDiffFileResult::kOk;
}

}  // namespace

ByteDiffFileResult GenerateByteDiffFiles(const oschar *oldPath, const oschar *newPath,
                                         const oschar *diffPath, bool writeHeader,
                                         ByteDiffMethod method) {
    return OverMappedFiles(oldPath, newPath, diffPath,
                           [&](ReadStream old, ReadStream newData, WriteStream *out) {
                               return GenerateByteDiff(old, newData, out, writeHeader, method);
                           });
}

ByteDiffFileResult ApplyByteDiffFiles(const oschar *oldPath, const oschar *diffPath,
                                      const oschar *newPath, bool checkHeader) {
    return OverMappedFiles(oldPath, diffPath, newPath,
                           [&](ReadStream old, ReadStream diff, WriteStream *out) {
                               return ApplyByteDiff(old, &diff, out, checkHeader);
                           });
}

}  // namespace vxdelta
