// Child processes for the tools (the gateway's private broker in its demo, test peers): started
// from an argument list without a shell, their output sent to a file, stopped politely first.
#pragma once

#include <string>
#include <vector>

namespace zovra::platform {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();  // stops a running child (1 s grace)
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // argv[0] is the program (a path, or a name looked up on PATH). Standard output and error go
    // to outputPath (appended), or nowhere when it is empty. false when it could not be started.
    bool Start(const std::vector<std::string>& argv, const std::string& outputPath = "");
    bool Running();
    // Asks the child to end, waits up to graceMs, then kills it; reaps it in either case.
    void Stop(int graceMs = 1000);
    // Ends the child at once, as a crash would (no chance to clean up), and reaps it.
    void Kill();
    int Pid() const { return pid_; }

private:
    int pid_ = -1;
};

// The full path of an executable found on PATH, or empty.
std::string FindProgram(const std::string& name);

}  // namespace zovra::platform
