// LZMA2 section encoding (generators only): liblzma's raw LZMA2 encoder,
// preset 9 or a cheaper search per part, with each dictionary shrunk to the
// data it serves.
//
// Every part, and each half of a large part, is encoded as a complete raw
// LZMA2 stream whose first chunk resets the dictionary. Such streams joined
// with all end markers but the last removed form one valid LZMA2 stream:
// each one only loses references into those before it. The streams are
// encoded on two threads.
#include <lzma.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <system_error>
#include <thread>
#include <vector>

#include "beside_thread.h"
#include "engine_log.h"
#include "lzma2_codec.h"
#include "lzma2_section.h"

namespace vxdelta {

namespace {

constexpr size_t kParallelThreshold = size_t{1} << 20;
constexpr uint32_t kShallowDepth = 20;
constexpr uint32_t kSparseDepth = 1500;
constexpr uint32_t kSparseOptimalDepth = 200;
constexpr uint32_t kSparseQuickDepth = 100;
constexpr uint32_t kLongestMatch = 273;  // LZMA's longest match length
constexpr uint32_t kSparseDictionary = uint32_t{16} << 10;

// Worst case of LZMA2: stored chunks of 64 KiB with a 3-byte header each,
// plus the end marker; the slack covers the first chunk's properties.
size_t EncodedBound(size_t size) {
    return size + (size / 65536 + 1) * 3 + 64;
}

enum class PartResult { kOk, kSetPropsFailed, kEncodeFailed, kNoEncoder };

class RawLzma2Encoder {
public:
    ~RawLzma2Encoder() { lzma_end(&m_Stream); }
    lzma_stream *handle() { return &m_Stream; }

    // Starts a raw LZMA2 encoder with options, which must outlive it.
    PartResult init(lzma_options_lzma *options) {
        const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, options}, {LZMA_VLI_UNKNOWN, nullptr}};
        const lzma_ret ret = lzma_raw_encoder(&m_Stream, filters);
        if (ret == LZMA_MEM_ERROR) {
            return PartResult::kNoEncoder;
        }
        return ret == LZMA_OK ? PartResult::kOk : PartResult::kSetPropsFailed;
    }

    // Feeds one piece; with finish set, also flushes and writes the end marker.
    bool feed(const ByteSpan &piece, bool finish) {
        // liblzma reports a second call without progress as an error.
        if (!finish && piece.size == 0) {
            return true;
        }
        m_Stream.next_in = piece.data;
        m_Stream.avail_in = piece.size;
        const lzma_action action = finish ? LZMA_FINISH : LZMA_RUN;
        for (;;) {
            const lzma_ret ret = lzma_code(&m_Stream, action);
            if (finish && ret == LZMA_STREAM_END) {
                return true;
            }
            if (ret != LZMA_OK || m_Stream.avail_out == 0) {
                return false;
            }
            if (!finish && m_Stream.avail_in == 0) {
                return true;
            }
        }
    }

private:
    lzma_stream m_Stream = LZMA_STREAM_INIT;
};

size_t TotalSize(const std::vector<ByteSpan> &pieces) {
    size_t total = 0;
    for (const ByteSpan &piece : pieces) {
        total += piece.size;
    }
    return total;
}

// The bytes [from, to) of the pieces' concatenation, as pieces.
std::vector<ByteSpan> Slice(const std::vector<ByteSpan> &pieces, size_t from, size_t to) {
    std::vector<ByteSpan> out;
    size_t offset = 0;
    for (const ByteSpan &piece : pieces) {
        const size_t begin = std::max(from, offset);
        const size_t end = std::min(to, offset + piece.size);
        if (begin < end) {
            out.push_back({piece.data + (begin - offset), end - begin});
        }
        offset += piece.size;
    }
    return out;
}

// One complete raw LZMA2 stream (with end marker) of the pieces into out.
PartResult EncodeRaw(const std::vector<ByteSpan> &pieces, lzma_options_lzma options,
                     WriteStream *out) {
    RawLzma2Encoder encoder;
    const PartResult init = encoder.init(&options);
    if (init != PartResult::kOk) {
        return init;
    }
    const size_t bound = EncodedBound(TotalSize(pieces));
    uint8_t *dst = out->tailRoom(bound);
    if (dst == nullptr) {
        return PartResult::kEncodeFailed;
    }
    lzma_stream *stream = encoder.handle();
    stream->next_out = dst;
    stream->avail_out = bound;
    for (const ByteSpan &piece : pieces) {
        if (!encoder.feed(piece, false)) {
            return PartResult::kEncodeFailed;
        }
    }
    if (!encoder.feed(ByteSpan{nullptr, 0}, true)) {
        return PartResult::kEncodeFailed;
    }
    out->extend(bound - stream->avail_out);
    return PartResult::kOk;
}

// One complete raw stream to encode.
struct Job {
    std::vector<ByteSpan> pieces;
    lzma_options_lzma options{};
    WriteStream out;
    PartResult result = PartResult::kOk;
};

uint32_t SparseDepth(Lzma2Search search) {
    switch (search) {
        case Lzma2Search::kSparseOptimal:
            return kSparseOptimalDepth;
        case Lzma2Search::kSparseQuick:
            return kSparseQuickDepth;
        default:
            return kSparseDepth;
    }
}

bool OptionsFor(Lzma2Search search, size_t size, lzma_options_lzma *options) {
    if (lzma_lzma_preset(options, 9) != 0) {
        return false;
    }
    uint32_t limit = options->dict_size;
    if (search == Lzma2Search::kShallow) {
        options->depth = kShallowDepth;
    } else if (search != Lzma2Search::kThorough) {
        const bool optimal = search == Lzma2Search::kSparseOptimal;
        options->mode = optimal ? LZMA_MODE_NORMAL : LZMA_MODE_FAST;
        options->mf = optimal ? LZMA_MF_BT4 : LZMA_MF_HC4;
        options->nice_len = kLongestMatch;
        options->depth = SparseDepth(search);
        options->lc = 0;
        options->lp = 2;
        options->pb = 2;
        limit = kSparseDictionary;
    }
    options->dict_size = std::max(FittingDictionarySize(size, limit), kLzma2MinDictionary);
    return true;
}

// The optimal sparse search keys literals by position modulo 4 as kSparse
// does, or by nothing, whichever a greedy encoding of the whole part with
// the quick search finds smaller: corrections that follow 4-byte fields
// gain from the position, others lose by it. On executables' corrections
// the greedy encodings, a few percent of the optimal one's time, ranked the
// two as the optimal parse does wherever they differed by more than a few
// tens of bytes. The position is kept when a probe fails. The two probes
// run side by side unless oneThread.
void ChooseLiteralContext(const std::vector<ByteSpan> &pieces, size_t size, bool oneThread,
                          lzma_options_lzma *options) {
    lzma_options_lzma byPosition;
    if (!OptionsFor(Lzma2Search::kSparseQuick, size, &byPosition)) {
        return;
    }
    lzma_options_lzma unkeyed = byPosition;
    unkeyed.lp = 0;
    unkeyed.pb = 0;
    WriteStream keyedOut;
    WriteStream unkeyedOut;
    PartResult keyed = PartResult::kEncodeFailed;
    PartResult plain = PartResult::kEncodeFailed;
    auto probeKeyed = [&] { keyed = EncodeRaw(pieces, byPosition, &keyedOut); };
    auto probeUnkeyed = [&] { plain = EncodeRaw(pieces, unkeyed, &unkeyedOut); };
    if (oneThread) {
        probeKeyed();
        probeUnkeyed();
    } else {
        RunBeside(probeKeyed, probeUnkeyed);
    }
    if (keyed == PartResult::kOk && plain == PartResult::kOk &&
        unkeyedOut.length() < keyedOut.length()) {
        options->lp = 0;
        options->pb = 0;
    }
}

// One raw stream of a part: the bytes [from, to) of the part's data.
struct StreamSpan {
    size_t from;
    size_t to;
    lzma_options_lzma options;
};

// The raw streams a part of total bytes is encoded as: the whole part, or
// its two halves (each with a dictionary fitted to it) when it is large
// enough to be worth a thread each.
std::vector<StreamSpan> SplitPart(size_t total, lzma_options_lzma options) {
    if (total < kParallelThreshold) {
        return {{0, total, options}};
    }
    const size_t half = total / 2;
    options.dict_size =
        std::max(FittingDictionarySize(total - half, options.dict_size), kLzma2MinDictionary);
    return {{0, half, options}, {half, total, options}};
}

// Adds the part's streams to jobs (SplitPart).
bool AddJobs(const Lzma2Part &part, bool oneThread, std::deque<Job> *jobs) {
    const std::vector<ByteSpan> pieces(part.pieces, part.pieces + part.count);
    const size_t total = TotalSize(pieces);
    lzma_options_lzma options;
    if (!OptionsFor(part.search, total, &options)) {
        return false;
    }
    if (part.search == Lzma2Search::kSparseOptimal) {
        ChooseLiteralContext(pieces, total, oneThread, &options);
    }
    for (const StreamSpan &span : SplitPart(total, options)) {
        jobs->push_back(Job{Slice(pieces, span.from, span.to), span.options, {}, PartResult::kOk});
    }
    return true;
}

// Encodes the jobs on this thread and, unless oneThread, one more, each
// taking the next job not yet taken; on this thread alone when no other can
// be started.
void RunJobs(std::deque<Job> *jobs, bool oneThread) {
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i = next++; i < jobs->size(); i = next++) {
            Job &job = (*jobs)[i];
            job.result = EncodeRaw(job.pieces, job.options, &job.out);
        }
    };
    if (jobs->size() > 1 && !oneThread) {
        try {
            std::thread worker(work);
            work();
            worker.join();
            return;
        } catch (const std::system_error &) {
            // No thread to be had: every job is still waiting for this one.
        }
    }
    work();
}

PartResult FirstFailure(const std::deque<Job> &jobs) {
    for (const Job &job : jobs) {
        if (job.result != PartResult::kOk) {
            return job.result;
        }
    }
    return PartResult::kOk;
}

// The section's dictionary property: the largest dictionary of any stream.
// Streams are given by an accessor of their options.
template <typename Streams, typename OptionsOf>
bool SectionProperty(const Streams &streams, OptionsOf optionsOf, uint8_t *property) {
    lzma_options_lzma largest = optionsOf(streams.front());
    for (const auto &stream : streams) {
        largest.dict_size = std::max(largest.dict_size, optionsOf(stream).dict_size);
    }
    const lzma_filter filter = {LZMA_FILTER_LZMA2, &largest};
    return lzma_properties_encode(&filter, property) == LZMA_OK;
}

// What the section writes before its chunks: the property byte and the
// unpacked size.
bool WriteSectionHeader(uint8_t property, uint64_t total, WriteStream *out) {
    return out->writeByte(property) && out->writeSizeVarint(total);
}

// Block sizes of the streamed encoding: what it holds besides its encoder.
constexpr size_t kStreamInBlock = size_t{1} << 20;
constexpr size_t kStreamOutBlock = size_t{1} << 20;

// Runs the encoder over what it has been given (action) until it needs more
// input or, with LZMA_FINISH, has ended; every full output block goes to
// sink. On success for LZMA_FINISH, *buffered holds the stream's last bytes
// (at least its end marker), not yet given to sink.
bool DrainEncoder(lzma_stream *stream, lzma_action action, uint8_t *block, ByteSink *sink,
                  size_t *buffered) {
    for (;;) {
        const lzma_ret ret = lzma_code(stream, action);
        if (action == LZMA_FINISH && ret == LZMA_STREAM_END) {
            *buffered = kStreamOutBlock - stream->avail_out;
            return *buffered != 0;
        }
        if (ret != LZMA_OK) {
            return false;
        }
        if (stream->avail_out == 0) {
            if (!sink->write(block, kStreamOutBlock)) {
                return false;
            }
            stream->next_out = block;
            stream->avail_out = kStreamOutBlock;
        } else if (action == LZMA_RUN && stream->avail_in == 0) {
            return true;
        }
    }
}

// One complete raw stream of span's bytes from source into sink, which
// receives every byte but the end marker unless last.
PartResult StreamRaw(const StreamSpan &span, bool last, ByteSource *source, ByteSink *sink,
                     std::vector<uint8_t> *inBlock, std::vector<uint8_t> *outBlock) {
    lzma_options_lzma options = span.options;
    RawLzma2Encoder encoder;
    const PartResult init = encoder.init(&options);
    if (init != PartResult::kOk) {
        return init;
    }
    lzma_stream *stream = encoder.handle();
    stream->next_out = outBlock->data();
    stream->avail_out = kStreamOutBlock;
    size_t buffered = 0;
    for (size_t left = span.to - span.from; left != 0;) {
        const size_t n = std::min(left, kStreamInBlock);
        if (!source->read(inBlock->data(), n)) {
            return PartResult::kEncodeFailed;
        }
        left -= n;
        stream->next_in = inBlock->data();
        stream->avail_in = n;
        if (!DrainEncoder(stream, LZMA_RUN, outBlock->data(), sink, &buffered)) {
            return PartResult::kEncodeFailed;
        }
    }
    if (!DrainEncoder(stream, LZMA_FINISH, outBlock->data(), sink, &buffered) ||
        !sink->write(outBlock->data(), last ? buffered : buffered - 1)) {
        return PartResult::kEncodeFailed;
    }
    return PartResult::kOk;
}

// Logs a failed stream's result as EncodeLzma2Parts does.
bool FailWith(PartResult result) {
    if (result == PartResult::kNoEncoder) {
        difflog::assertionFailed("encHandle", VXDELTA_SOURCE_PATH("lzmaioout.cpp"), __LINE__);
    }
    if (result == PartResult::kSetPropsFailed) {
        return Fail("Error Lzma2Enc_SetProps");
    }
    return Fail("Error Lzma2Enc_Encode");
}

}  // namespace

bool EncodeLzma2Parts(const Lzma2Part *parts, size_t count, WriteStream *out, bool oneThread) {
    std::deque<Job> jobs;
    uint64_t total = 0;
    for (size_t i = 0; i < count; ++i) {
        if (!AddJobs(parts[i], oneThread, &jobs)) {
            return Fail("Error Lzma2Enc_SetProps");
        }
    }
    if (jobs.empty() && !AddJobs(Lzma2Part{nullptr, 0, Lzma2Search::kThorough}, oneThread, &jobs)) {
        return Fail("Error Lzma2Enc_SetProps");
    }
    for (const Job &job : jobs) {
        total += TotalSize(job.pieces);
    }
    uint8_t property = 0;
    if (!SectionProperty(
            jobs, [](const Job &job) { return job.options; }, &property)) {
        return Fail("Error Lzma2Enc_SetProps");
    }
    RunJobs(&jobs, oneThread);
    const PartResult result = FirstFailure(jobs);
    if (result != PartResult::kOk) {
        return FailWith(result);
    }
    if (!WriteSectionHeader(property, total, out)) {
        return false;
    }
    // Every stream but the last loses its end marker.
    for (size_t i = 0; i + 1 < jobs.size(); ++i) {
        if (!out->write(jobs[i].out.data(), jobs[i].out.length() - 1)) {
            return false;
        }
    }
    return out->append(&jobs.back().out);
}

bool StreamLzma2Section(ByteSource *source, uint64_t size, ByteSink *sink) {
    if (size > UINT32_MAX) {
        return Fail("Error Lzma2Enc_SetProps: section too large");
    }
    lzma_options_lzma options;
    if (!OptionsFor(Lzma2Search::kThorough, static_cast<size_t>(size), &options)) {
        return Fail("Error Lzma2Enc_SetProps");
    }
    const std::vector<StreamSpan> spans = SplitPart(static_cast<size_t>(size), options);
    uint8_t property = 0;
    WriteStream header;
    if (!SectionProperty(
            spans, [](const StreamSpan &span) { return span.options; }, &property)) {
        return Fail("Error Lzma2Enc_SetProps");
    }
    if (!WriteSectionHeader(property, size, &header) ||
        !sink->write(header.data(), header.length())) {
        return Fail("Error Lzma2Enc_Encode");
    }
    std::vector<uint8_t> inBlock;
    std::vector<uint8_t> outBlock;
    try {
        inBlock.resize(kStreamInBlock);
        outBlock.resize(kStreamOutBlock);
    } catch (const std::bad_alloc &) {
        return Fail("Error Lzma2Enc_Encode");
    }
    for (size_t i = 0; i < spans.size(); ++i) {
        const PartResult result =
            StreamRaw(spans[i], i + 1 == spans.size(), source, sink, &inBlock, &outBlock);
        if (result != PartResult::kOk) {
            return FailWith(result);
        }
    }
    return true;
}

uint64_t StreamLzma2SectionMemory(uint64_t size) {
    lzma_options_lzma options;
    const size_t clamped = static_cast<size_t>(std::min<uint64_t>(size, UINT32_MAX));
    if (!OptionsFor(Lzma2Search::kThorough, clamped, &options)) {
        return UINT64_MAX;
    }
    uint64_t largest = 0;
    for (StreamSpan &span : SplitPart(clamped, options)) {
        const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &span.options},
                                       {LZMA_VLI_UNKNOWN, nullptr}};
        largest = std::max(largest, lzma_raw_encoder_memusage(filters));
    }
    return largest + kStreamInBlock + kStreamOutBlock;
}

}  // namespace vxdelta
