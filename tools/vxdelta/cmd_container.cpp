// vxdelta compress [--exe] IN OUT
// vxdelta decompress [--limit BYTES] IN OUT
#include "tool_command.h"
#include "vxdelta.h"

namespace vxdelta_tool {

int RunCompressCommand(const std::vector<std::string> &args) {
    ToolArgs parsed;
    // --exe is the only accepted option; exactly IN and OUT must follow.
    if (!ParseToolArgs(args, {"--exe"}, {}, &parsed) || parsed.positional.size() != 2) {
        return kExitUsage;
    }
    if (!vxdelta::CompressFile(parsed.positional[0].c_str(), parsed.positional[1].c_str(),
                               parsed.has("--exe"))) {
        return ToolFailure("compression failed");
    }
    return kExitOk;
}

int RunDecompressCommand(const std::vector<std::string> &args) {
    ToolArgs parsed;
    // No limit unless --limit is given; ParseOutputLimit sets it either way.
    uint64_t limit = vxdelta::kNoOutputLimit;
    if (!ParseToolArgs(args, {}, {"--limit"}, &parsed) || parsed.positional.size() != 2 ||
        !ParseOutputLimit(parsed, &limit)) {
        return kExitUsage;
    }
    const vxdelta::Status status = vxdelta::DecompressFileWithin(
        parsed.positional[0].c_str(), parsed.positional[1].c_str(), limit);
    // The limit case gets its own message, so it can be told apart from other failures.
    if (status == vxdelta::C_OUTPUT_LIMIT) {
        return ToolFailure("decompression refused: the output would exceed the limit");
    }
    if (status != vxdelta::C_OK) {
        return ToolFailure("decompression failed");
    }
    return kExitOk;
}

}  // namespace vxdelta_tool
