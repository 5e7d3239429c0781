// vxdelta: command-line front end of the patch and compression engine.
// Exit status 0 on success, 1 on failure, 2 on bad usage; -v echoes the
// engine's diagnostic lines to stderr.
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "log.h"
#include "tool_command.h"

namespace {

using vxdelta_tool::ToolCommand;

// Each entry holds the command word to match, the usage line printed by Usage and after a usage
// failure, and the runner, which gets only the words after the command.
const ToolCommand kCommands[] = {
    {"compress", "compress [--exe] IN OUT", vxdelta_tool::RunCompressCommand},
    {"decompress", "decompress [--limit BYTES] IN OUT", vxdelta_tool::RunDecompressCommand},
    {"diff", "diff [--method 0|1|2] [--header] OLD NEW OUT", vxdelta_tool::RunDiffCommand},
    {"apply-diff", "apply-diff [--header] OLD DIFF OUT", vxdelta_tool::RunApplyDiffCommand},
    {"patch", "patch [--format 1|2] OLD NEW OUT", vxdelta_tool::RunPatchCommand},
    {"apply", "apply [--limit BYTES] OLD PATCH OUT", vxdelta_tool::RunApplyCommand},
};

// Echoes every engine diagnostic line to stderr.
class StderrLog : public difflog::LogBase {
public:
    void flush() override { std::cerr.flush(); }
    // Only the final line argument is printed; the other fields are ignored.
    void write(const std::string &, int, const std::string &, uint64_t, const std::string &,
               const std::string &line) override {
        std::cerr << line << "\n";
    }
};

int Usage() {
    std::cerr << "usage: vxdelta [-v] COMMAND ARGS...\ncommands:\n";
    for (const ToolCommand &command : kCommands) {
        std::cerr << "  vxdelta " << command.usage << "\n";
    }
    return vxdelta_tool::kExitUsage;
}

}  // namespace

int main(int argc, char **argv) {
    int first = 1;
    bool verbose = false;
    // -v is recognised only directly before the command word.
    if (first < argc && std::strcmp(argv[first], "-v") == 0) {
        verbose = true;
        ++first;
    }
    if (first >= argc) {
        return Usage();
    }
    StderrLog *echo = verbose ? new StderrLog : nullptr;
    const std::string name = argv[first];
    const std::vector<std::string> args(argv + first + 1, argv + argc);
    // Stays -1 when no name matches, which leads to the full usage text.
    int status = -1;
    for (const ToolCommand &command : kCommands) {
        if (name == command.name) {
            status = command.run(args);
            // A usage failure prints only that command's usage line.
            if (status == vxdelta_tool::kExitUsage) {
                std::cerr << "usage: vxdelta " << command.usage << "\n";
            }
        }
    }
    delete echo;
    return status < 0 ? Usage() : status;
}
