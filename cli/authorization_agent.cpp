/*
 * Decides whether a device needs an authorization prompt, launches the prompting helper as a child
 * process and waits until it has registered, at most five seconds. The child is told this
 * process's id, and its own id is kept in the returned object. Destroying that object ends the
 * child and reaps it, so the object has to outlive each device open that may need the prompt.
 */
#include "cli/authorization_agent.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace vellora::cli {
namespace {

// Tries the PATH entries in order, then /usr/bin and /bin, so an unset PATH still finds a program
// there. Empty entries are skipped.
std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    const std::string dirs = std::string(path != nullptr ? path : "") + ":/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t colon = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, colon - start) + "/" + name;
        if (colon > start && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = colon + 1;
    }
    return "";
}

}  // namespace

std::unique_ptr<AuthorizationAgent> AuthorizationAgent::StartWhenNeeded(const std::string& path) {
    // Only block devices are handed over by udisks; their node can be looked at without
    // the right to read them.
    struct stat st {};
    if (geteuid() == 0 || !isatty(STDIN_FILENO) || stat(path.c_str(), &st) != 0 ||
        !S_ISBLK(st.st_mode) || access(path.c_str(), R_OK) == 0 || errno != EACCES) {
        return nullptr;
    }
    const std::string agent = FindProgram("pkttyagent");
    if (agent.empty()) {
        return nullptr;
    }
    int notify[2];
    if (pipe2(notify, O_CLOEXEC) != 0) {
        return nullptr;
    }
    // The agent closes the descriptor it is told of once it has registered with polkit.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, notify[1], 3);
    const std::string self = std::to_string(getpid());
    const char* argv[] = {agent.c_str(), "--notify-fd", "3",    "--fallback",
                          "--process",   self.c_str(),  nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, agent.c_str(), &actions, nullptr,
                                    const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to go, or the poll below could not see the hang-up when the agent
    // closes its own copy.
    close(notify[1]);
    if (spawned != 0) {
        close(notify[0]);
        return nullptr;
    }
    pollfd ready{notify[0], POLLIN, 0};
    // The result is not looked at: an agent that is still silent after five seconds is kept, and
    // the destructor ends it.
    poll(&ready, 1, 5000);
    close(notify[0]);
    return std::unique_ptr<AuthorizationAgent>(new AuthorizationAgent(pid));
}

AuthorizationAgent::~AuthorizationAgent() {
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
}

}  // namespace vellora::cli
