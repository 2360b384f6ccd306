// child_process.cpp
#include "tests/service/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace quorvel::service::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Forks `binary` with stdout and stderr on pipes (stderr may be left alone).
pid_t Spawn(const std::string& binary, const std::vector<std::string>& args, const std::vector<std::string>& env,
            int* out_fd, int* err_fd) {
  int out[2], err[2];
  // Close-on-exec keeps these descriptors out of the program started here and of children started
  // later; a stray write end there would hold back end of file.
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return -1;
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // A test killed by its time-out must not leave a server running.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would ever come; a changed
    // parent id reveals that.
    if (getppid() != parent) _exit(127);
    // The copies made by dup2 don't carry the close-on-exec flag, so they survive execv.
    dup2(out[1], 1);
    dup2(err[1], 2);
    // putenv keeps the pointer rather than a copy, which is fine as `env` outlives the execv
    // below.
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    // Reached only when execv fails, so a missing binary shows up as exit code 127, not as a
    // failed Spawn. _exit avoids flushing stdio buffers copied from the parent.
    _exit(127);
  }
  // The parent must drop its write ends, or its reads would never see end of file.
  close(out[1]);
  close(err[1]);
  *out_fd = out[0];
  if (err_fd) *err_fd = err[0];
  else close(err[0]);
  return pid;
}

// Death by a signal maps to 128 plus its number, as in shells: SIGKILL (9) gives 137.
int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Returns -1 if the child is still running after `wait`; it is then not reaped, and the caller has
// to kill it and wait for it.
int WaitForExit(pid_t pid, std::chrono::milliseconds wait) {
  const auto until = Clock::now() + wait;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return ExitCode(status);
    if (Clock::now() >= until) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int MillisecondsLeft(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  // Clamped at zero because a negative timeout would make poll wait forever.
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

// Collects both outputs until the pipes close or `limit` passes, then reaps the child. After a
// time-out exit_code is -1 and the output read so far is kept.
ProgramResult RunProgram(const std::string& binary, const std::vector<std::string>& args,
                         const std::vector<std::string>& env, std::chrono::milliseconds limit) {
  ProgramResult result;
  int out_fd = -1, err_fd = -1;
  const pid_t pid = Spawn(binary, args, env, &out_fd, &err_fd);
  if (pid <= 0) return result;
  const auto until = Clock::now() + limit;
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_pipes = 2;
  while (open_pipes > 0 && MillisecondsLeft(until) > 0) {
    // Both pipes are watched together, since a child blocked on a full stderr pipe would never
    // finish its stdout.
    if (poll(fds, 2, MillisecondsLeft(until)) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A pipe closed with nothing left in it may report POLLHUP without POLLIN; the read then
      // returns 0 and the pipe is retired.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
        continue;
      }
      close(fds[i].fd);
      // poll skips negative descriptors, so the other pipe can go on alone.
      fds[i].fd = -1;
      --open_pipes;
    }
  }
  for (const pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  // The extra 100 ms let a child that closed its pipes right at the limit still exit by itself.
  result.exit_code = WaitForExit(pid, std::chrono::milliseconds(MillisecondsLeft(until) + 100));
  if (result.exit_code < 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return result;
}

ListeningProcess::~ListeningProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (stdout_fd_ >= 0) close(stdout_fd_);
}

// Succeeds once the first line on stdout announces a port, within 20 seconds. After a failure the
// process still belongs to this object and the destructor kills it.
bool ListeningProcess::Start(const std::string& binary, const std::vector<std::string>& args,
                             const std::vector<std::string>& env) {
  pid_ = Spawn(binary, args, env, &stdout_fd_, nullptr);
  if (pid_ <= 0) return false;
  const auto until = Clock::now() + std::chrono::seconds(20);
  std::string line;
  while (MillisecondsLeft(until) > 0) {
    pollfd p{stdout_fd_, POLLIN, 0};
    if (poll(&p, 1, MillisecondsLeft(until)) <= 0) continue;
    char c;
    // End of file here means the process closed its stdout before finishing the line.
    if (read(stdout_fd_, &c, 1) != 1) return false;
    if (c == '\n') break;
    line.push_back(c);
  }
  const std::string prefix = "listening on http://127.0.0.1:";
  if (line.rfind(prefix, 0) != 0) return false;
  // atoi stops at the first non-digit, so "8080/" gives 8080; no digits give 0, which counts as
  // failure.
  port_ = std::atoi(line.c_str() + prefix.size());
  return port_ > 0;
}

int ListeningProcess::Stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int code = WaitForExit(pid_, std::chrono::seconds(10));
  if (code < 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // Forgetting the pid keeps the destructor or a second Stop from signalling an unrelated process
  // that has reused it.
  pid_ = -1;
  return code;
}

long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kib = -1;
      status >> kib;
      return kib;
    }
    // Skips the rest of the line, so the next word read is again a key.
    status.ignore(4096, '\n');
  }
  return -1;
}

}  // namespace quorvel::service::testing
