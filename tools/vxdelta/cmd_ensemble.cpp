// vxdelta patch [--format 1|2] OLD NEW OUT (the newest format by default)
// vxdelta apply [--limit BYTES] OLD PATCH OUT (a patch of either format)
#include <iostream>

#include "tool_command.h"
#include "vxdelta.h"

namespace vxdelta_tool {

namespace {

// The format named by "--format 1|2", or the newest without the option.
// False (after printing why) for any other value.
bool ParsePatchFormat(const ToolArgs &args, vxdelta::PatchFormat *format) {
    const std::string text = args.value("--format", "");
    if (!args.has("--format")) {
        *format = vxdelta::kNewestPatchFormat;
    } else if (text == "1") {
        *format = vxdelta::PatchFormat::kFormat1;
    } else if (text == "2") {
        *format = vxdelta::PatchFormat::kFormat2;
    } else {
        std::cerr << "vxdelta: --format needs 1 or 2: " << text << "\n";
        return false;
    }
    return true;
}

}  // namespace

int RunPatchCommand(const std::vector<std::string> &args) {
    ToolArgs parsed;
    vxdelta::PatchFormat format = vxdelta::kNewestPatchFormat;
    if (!ParseToolArgs(args, {}, {"--format"}, &parsed) || parsed.positional.size() != 3 ||
        !ParsePatchFormat(parsed, &format)) {
        return kExitUsage;
    }
    if (!vxdelta::GenerateEnsemblePatchFiles(parsed.positional[0].c_str(),
                                             parsed.positional[1].c_str(),
                                             parsed.positional[2].c_str(), format)) {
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
