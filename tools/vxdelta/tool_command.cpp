/*
 * Splits a command's argument words into positional operands and named options, reads the --limit
 * byte count, and reports failures. ParseToolArgs fills a ToolArgs that has() and value() query
 * afterwards. ParseOutputLimit reads from that ToolArgs, so it needs ParseToolArgs to have run
 * first. ToolFailure prints the message with the tool prefix and returns the failure exit status
 * for the command to pass on.
 */
#include "tool_command.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>

#include "vxdelta.h"

namespace vxdelta_tool {

namespace {
bool Contains(const std::vector<std::string> &list, const std::string &name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}
}  // namespace

bool ToolArgs::has(const std::string &name) const {
    return std::any_of(options.begin(), options.end(),
                       [&](const auto &option) { return option.first == name; });
}

std::string ToolArgs::value(const std::string &name, const std::string &fallback) const {
    for (const auto &option : options) {
        // When an option is repeated, the first occurrence wins.
        if (option.first == name) {
            return option.second;
        }
    }
    return fallback;
}

bool ParseToolArgs(const std::vector<std::string> &args,
                   const std::vector<std::string> &flagOptions,
                   const std::vector<std::string> &valueOptions, ToolArgs *out) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // Any word not starting with "--" is positional, including "-" and "-x".
        if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            out->positional.push_back(arg);
        } else if (Contains(flagOptions, arg)) {
            out->options.emplace_back(arg, std::string());
        } else if (Contains(valueOptions, arg) && i + 1 < args.size()) {
            out->options.emplace_back(arg, args[++i]);
        } else {
            std::cerr << "vxdelta: unknown option or missing value: " << arg << "\n";
            return false;
        }
    }
    return true;
}

bool ParseOutputLimit(const ToolArgs &args, uint64_t *limit) {
    if (!args.has("--limit")) {
        *limit = vxdelta::kNoOutputLimit;
        return true;
    }
    const std::string text = args.value("--limit", std::string());
    char *end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    // strtoull on "" consumes nothing and leaves end at the terminator, which would read as 0,
    // hence the empty check. A leading '-' is refused because strtoull would accept and negate it.
    // ERANGE catches values above the maximum, and "12k" fails because end stops at 'k'.
    if (text.empty() || text[0] == '-' || *end != '\0' || errno == ERANGE) {
        std::cerr << "vxdelta: --limit needs a byte count: " << text << "\n";
        return false;
    }
    *limit = value;
    return true;
}

int ToolFailure(const std::string &message) {
    std::cerr << "vxdelta: " << message << "\n";
    return kExitFailure;
}

}  // namespace vxdelta_tool
