#pragma once
// polkit's text agent, started for this process only, so that a policy that
// asks for a password is answered on the terminal the command runs on. Best
// effort: when the agent cannot start, the service's answer says why the
// caller was refused.
#include <sys/types.h>

namespace qorvin::ctl {

class TtyAgent {
 public:
  TtyAgent() = default;
  TtyAgent(const TtyAgent&) = delete;
  TtyAgent& operator=(const TtyAgent&) = delete;
  ~TtyAgent() { stop(); }

  // Starts pkttyagent for this process and waits until it has registered
  // (or exited). Does nothing when there is no controlling terminal.
  void start();
  // Ends the agent and reaps it.
  void stop();

 private:
  pid_t pid_ = -1;
};

}  // namespace qorvin::ctl
