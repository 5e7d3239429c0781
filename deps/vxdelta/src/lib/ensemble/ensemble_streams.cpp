/*
 * Packs one stream set into the streams of an accumulating set and cuts it back out. Each
 * element's table and then its stream 0 bytes go one after the other into stream 0, so the reader
 * must take the table before stream 0's slice.
 */
#include "ensemble_streams.h"

namespace vxdelta {

bool WriteNestedSet(const StreamSet &element, StreamSet *accumulator) {
    // used is one past the last non-empty stream: lengths {3,0,5, rest empty} give used 3 and the
    // table 3,3,0,5, keeping the empty stream 1.
    size_t used = 0;
    for (size_t i = 0; i < kMaxStreamSetStreams; ++i) {
        if (element.stream(i).failed()) {
            return false;
        }
        if (element.stream(i).length() != 0) {
            used = i + 1;
        }
    }
    WriteStream &table = accumulator->stream(0);
    if (!table.writeSizeVarint(used)) {
        return false;
    }
    for (size_t i = 0; i < used; ++i) {
        if (!table.writeSizeVarint(element.stream(i).length())) {
            return false;
        }
    }
    for (size_t i = 0; i < used; ++i) {
        const WriteStream &source = element.stream(i);
        if (!accumulator->stream(i).write(source.data(), source.length())) {
            return false;
        }
    }
    return true;
}

bool SerializeSingleNestedSet(const StreamSet &element, WriteStream *flat) {
    StreamSet accumulator;
    // A fresh accumulator holding only this element serialises to the flat form of a patch with
    // one element.
    return WriteNestedSet(element, &accumulator) && accumulator.serialize(flat);
}

bool ReadNestedSet(ReadStreamSet *accumulator, ReadStreamSet *element) {
    element->reset(kMaxStreamSetStreams);
    ReadStream *table = accumulator->stream(0);
    uint32_t used = 0;
    // A used beyond the accumulator's count would name streams it lacks, so it is rejected before
    // any slicing.
    if (table == nullptr || !table->readVarint(&used) || used > kMaxStreamSetStreams ||
        used > accumulator->count()) {
        return false;
    }
    uint32_t lengths[kMaxStreamSetStreams] = {};
    for (uint32_t i = 0; i < used; ++i) {
        if (!table->readVarint(&lengths[i])) {
            return false;
        }
    }
    for (uint32_t i = 0; i < used; ++i) {
        if (!accumulator->stream(i)->readSlice(lengths[i], element->stream(i))) {
            return false;
        }
    }
    return true;
}

}  // namespace vxdelta
