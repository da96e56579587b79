#pragma once
// polkit's text agent for this process, so that the authorization prompt udisks asks for can
// come up on the terminal when no desktop agent is running.

#include <memory>
#include <string>

namespace vellora::cli {

class AuthorizationAgent {
  public:
    // Starts pkttyagent when the block device at `path` refuses this user, standard input is a
    // terminal and pkttyagent is installed; null otherwise. A desktop's own agent, when there is
    // one, keeps asking (pkttyagent stands back for it).
    static std::unique_ptr<AuthorizationAgent> StartWhenNeeded(const std::string& path);
    ~AuthorizationAgent();
    AuthorizationAgent(const AuthorizationAgent&) = delete;
    AuthorizationAgent& operator=(const AuthorizationAgent&) = delete;

  private:
    explicit AuthorizationAgent(int pid) : m_pid(pid) {}
    int m_pid;
};

}  // namespace vellora::cli
