/*
 * Reads and writes the ensemble patch header as five varints in a fixed order. VersionOf maps a
 * PatchFormat to its version value for writing, and reading maps it back, so a header written and
 * then read keeps its format.
 */
#include "ensemble_format.h"

namespace vxdelta {

namespace {

// Any format other than kFormat1 is written with kEnsembleVersion2.
uint32_t VersionOf(PatchFormat format) {
    return format == PatchFormat::kFormat1 ? kEnsembleVersion : kEnsembleVersion2;
}

}  // namespace

Status ReadEnsembleHeader(ReadStream *patch, EnsembleHeader *header) {
    uint32_t magic = 0;
    if (!patch->readVarint(&magic) || magic != kEnsembleMagic) {
        return C_BAD_ENSEMBLE_MAGIC;
    }
    uint32_t version = 0;
    if (!patch->readVarint(&version)) {
        return C_BAD_ENSEMBLE_VERSION;
    }
    // An unknown version is rejected before either checksum is read.
    if (version == kEnsembleVersion) {
        header->format = PatchFormat::kFormat1;
    } else if (version == kEnsembleVersion2) {
        header->format = PatchFormat::kFormat2;
    } else {
        return C_BAD_ENSEMBLE_VERSION;
    }
    // On failure, fields read before the truncated one are already stored in header.
    if (!patch->readVarint(&header->sourceChecksum) ||
        !patch->readVarint(&header->targetChecksum) ||
        !patch->readVarint(&header->finalInputSize)) {
        return C_BAD_ENSEMBLE_HEADER;
    }
    return C_OK;
}

bool WriteEnsembleHeader(const EnsembleHeader &header, WriteStream *out) {
    return out->writeVarint(kEnsembleMagic) && out->writeVarint(VersionOf(header.format)) &&
           out->writeVarint(header.sourceChecksum) && out->writeVarint(header.targetChecksum) &&
           out->writeVarint(header.finalInputSize);
}

}  // namespace vxdelta
