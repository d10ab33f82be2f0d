// zovra-cli: the command-line client. Each command lives in a Command*.cpp file of its own.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/Cli.h"

static void PrintUsage(FILE* out) {
    std::fprintf(out, "usage: zovra-cli COMMAND [options]\n\ncommands:\n");
    const std::string indent = "\n           ";  // under the summary, every line of a usage
    for (const auto& [name, command] : cli::Commands()) {
        std::string usage = command.usage;
        for (size_t at = usage.find('\n'); at != std::string::npos; at = usage.find('\n', at + indent.size())) {
            usage.replace(at, 1, indent);
        }
        std::fprintf(out, "  %-8s %s%s%s\n", name.c_str(), command.summary.c_str(), indent.c_str(), usage.c_str());
    }
    std::fprintf(out, "\n'zovra-cli demo' runs everything against the built-in simulated camera.\n");
}

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("zovra-cli %s\n", ZOVRA_VERSION);
        return 0;
    }
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
        std::strcmp(argv[1], "help") == 0) {
        PrintUsage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    auto it = cli::Commands().find(argv[1]);
    if (it == cli::Commands().end()) {
        std::fprintf(stderr, "zovra-cli: unknown command '%s'\n\n", argv[1]);
        PrintUsage(stderr);
        return 2;
    }
    cli::Args args = cli::ParseArgs(argc, argv, 2, it->second.flags);
    if (args.Has("help")) {
        std::printf("usage: zovra-cli %s %s\n%s\n", it->first.c_str(), it->second.usage.c_str(),
                    it->second.summary.c_str());
        return 0;
    }
    return it->second.run(args);
}
