#pragma once

// The two options every program of ours answers, --help and --version, and
// the version of this build.

#include <optional>

namespace platform {

// The version of this build ("1.0.0.8"): the project version, the same that
// the program's version block carries.
const char* ProgramVersion();

// For a program that takes no options but these two: when one of its
// arguments is "--help" or "--version" (the first of them counts), prints Help
// or "Name Version" to standard output and returns the exit status 0. Any
// other argument is left alone (the program ignores it): none is returned.
std::optional<int> AnswerHelpOrVersion(int argc, char** argv, const char* Name, const char* Help);

} // namespace platform
