// vxdelta patch OLD NEW OUT
// vxdelta apply [--limit BYTES] OLD PATCH OUT
#include <iostream>

#include "tool_command.h"
#include "vxdelta.h"

namespace vxdelta_tool {

namespace {

bool ThreeOperands(const std::vector<std::string> &args, ToolArgs *parsed) {
    return ParseToolArgs(args, {}, {}, parsed) && parsed->positional.size() == 3;
}

}  // namespace

int RunPatchCommand(const std::vector<std::string> &args) {
    ToolArgs parsed;
    if (!ThreeOperands(args, &parsed)) {
        return kExitUsage;
    }
    if (!vxdelta::GenerateEnsemblePatchFiles(parsed.positional[0].c_str(),
                                             parsed.positional[1].c_str(),
                                             parsed.positional[2].c_str())) {
        return ToolFailure("patch generation failed");
    }
    return kExitOk;
}

int RunApplyCommand(const std::vector<std::string> &args) {
    ToolArgs parsed;
    uint64_t limit = vxdelta::kNoOutputLimit;
    if (!ParseToolArgs(args, {}, {"--limit"}, &parsed) || parsed.positional.size() != 3 ||
        !ParseOutputLimit(parsed, &limit)) {
        return kExitUsage;
    }
    const vxdelta::Status status = vxdelta::ApplyEnsemblePatchFilesWithin(
        parsed.positional[0].c_str(), parsed.positional[1].c_str(), parsed.positional[2].c_str(),
        limit);
    std::cout << "status " << static_cast<int>(status) << "\n";
    return status == vxdelta::C_OK ? kExitOk : kExitFailure;
}

}  // namespace vxdelta_tool
