#pragma once
// Runs a program for a test or benchmark, without a shell: arguments[0] is looked up on PATH, standard
// output is captured, standard error is discarded.
#include <string>
#include <vector>

namespace testsupport {

struct CommandResult {
    int status = -1;     // the exit status; -1 when the program could not run or was killed
    std::string output;  // what it wrote to standard output
};

CommandResult runCommand(const std::vector<std::string>& arguments);

// True when `program` is found on PATH (or is an executable path).
bool commandExists(const std::string& program);

}  // namespace testsupport
