#include "CommandLine.h"

#include <cstdio>
#include <cstring>

namespace platform {

const char* ProgramVersion() {
    return VIGILON_VERSION;
}

std::optional<int> AnswerHelpOrVersion(int argc, char** argv, const char* Name, const char* Help) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(Help, stdout);
        } else if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s\n", Name, ProgramVersion());
        } else {
            continue;
        }
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    return std::nullopt;
}

} // namespace platform
