/*
 * Forks and execs a program with its standard output on a pipe that the parent reads to the end,
 * and checks PATH for a program's presence. Any failure before the fork, or an empty argument
 * list, returns the default result: status -1 and empty output.
 */
#include "Support/RunCommand.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

CommandResult runCommand(const std::vector<std::string>& arguments) {
    CommandResult result;
    if (arguments.empty()) return result;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return result;
    const pid_t child = fork();
    if (child < 0) {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        return result;
    }
    if (child == 0) {
        // In the child, standard output goes to the pipe and standard error to /dev/null.
        dup2(pipeEnds[1], STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, STDERR_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        std::vector<char*> argv;
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // A failed exec exits with 127, so the result then has status 127, not -1; _exit skips the
        // exit handlers and stdio buffers copied from the parent.
        _exit(127);
    }
    close(pipeEnds[1]);
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<std::size_t>(got));
    close(pipeEnds[0]);
    int status = 0;
    // A child ended by a signal leaves status at -1.
    if (waitpid(child, &status, 0) == child && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
}

bool commandExists(const std::string& program) {
    if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    // With PATH unset, the two standard folders are searched; empty entries are skipped.
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

}  // namespace testsupport
