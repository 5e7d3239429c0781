// vxdelta diff [--method 0|1|2] [--header] OLD NEW OUT
// vxdelta apply-diff [--header] OLD DIFF OUT
#include "tool_command.h"
#include "vxdelta.h"

namespace vxdelta_tool {

namespace {

bool ParseMethod(const std::string &text, vxdelta::ByteDiffMethod *method) {
    // Exactly one character from '0' to '2'; "" or "02" is refused.
    if (text.size() != 1 || text[0] < '0' || text[0] > '2') {
        return false;
    }
    *method = static_cast<vxdelta::ByteDiffMethod>(text[0] - '0');
    return true;
}

// The exit status for result; operands are OLD, the input and OUT, failed
// names what could not be done.
int Report(vxdelta::ByteDiffFileResult result, const std::vector<std::string> &operands,
           const char *failed) {
    // operands always has three entries here, because both callers require three positionals.
    // Index 1 is NEW for diff and DIFF for apply-diff.
    switch (result) {
        case vxdelta::ByteDiffFileResult::kOk:
            return kExitOk;
        case vxdelta::ByteDiffFileResult::kOldUnreadable:
            return ToolFailure("cannot read " + operands[0]);
        case vxdelta::ByteDiffFileResult::kInputUnreadable:
            return ToolFailure("cannot read " + operands[1]);
        case vxdelta::ByteDiffFileResult::kFailed:
            return ToolFailure(failed);
        case vxdelta::ByteDiffFileResult::kOutputUnwritable:
            return ToolFailure("cannot write " + operands[2]);
    }
    // Reached only for a result outside the listed enumerators.
    return ToolFailure(failed);
}

}  // namespace

int RunDiffCommand(const std::vector<std::string> &args) {
    ToolArgs parsed;
    vxdelta::ByteDiffMethod method = vxdelta::kByteDiffSingleSection;
    if (!ParseToolArgs(args, {"--header"}, {"--method"}, &parsed) ||
        parsed.positional.size() != 3 || !ParseMethod(parsed.value("--method", "2"), &method)) {
        return kExitUsage;
    }
    const std::vector<std::string> &files = parsed.positional;
    return Report(vxdelta::GenerateByteDiffFiles(files[0].c_str(), files[1].c_str(),
                                                 files[2].c_str(), parsed.has("--header"), method),
                  files, "diff generation failed");
}

int RunApplyDiffCommand(const std::vector<std::string> &args) {
    ToolArgs parsed;
    if (!ParseToolArgs(args, {"--header"}, {}, &parsed) || parsed.positional.size() != 3) {
        return kExitUsage;
    }
    const std::vector<std::string> &files = parsed.positional;
    return Report(vxdelta::ApplyByteDiffFiles(files[0].c_str(), files[1].c_str(), files[2].c_str(),
                                              parsed.has("--header")),
                  files, "could not apply diff");
}

}  // namespace vxdelta_tool
