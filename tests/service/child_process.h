// child_process.h: programs started by the service's end-to-end tests: one run to its end with
// its output captured, or a server that names its port on its first line of output.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace quorvel::service::testing {

struct ProgramResult {
  int exit_code = -1;  // -1 when the program did not end in time (it is then killed)
  std::string out, err;
};

// Runs `binary` with `args`, extra environment entries `env` ("NAME=value"), and waits at most
// `limit` for it to end.
ProgramResult RunProgram(const std::string& binary, const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {},
                         std::chrono::milliseconds limit = std::chrono::seconds(30));

// A server started with its output on a pipe; its first line must be
// "listening on http://127.0.0.1:PORT/". Killed when the object goes.
class ListeningProcess {
 public:
  ListeningProcess() = default;
  ListeningProcess(const ListeningProcess&) = delete;
  ListeningProcess& operator=(const ListeningProcess&) = delete;
  ~ListeningProcess();

  bool Start(const std::string& binary, const std::vector<std::string>& args,
             const std::vector<std::string>& env = {});
  // SIGTERM, then a bounded wait; the exit code, or -1 when it had to be killed.
  int Stop();

  int port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  int stdout_fd_ = -1;
};

// Resident memory of a process in KiB (VmRSS), or -1.
long ResidentKiB(pid_t pid);

}  // namespace quorvel::service::testing
