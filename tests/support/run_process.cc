// Running a program as a child process.
#include "support/run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace sb0::testing {

namespace {

// Starts a child with its output on two pipes, collects both until they close, then reaps it.
// RunProcess makes the pipes and the argument array before the fork; the child rewires its
// descriptors, runs ChildSetup and calls execv. The parent polls both pipes together, so a child
// that fills one is not left stuck while the parent waits on the other. One deadline covers the
// reading and the waiting, and passing it kills the child.
void SetCloseOnExec(int fd) { ::fcntl(fd, F_SETFD, FD_CLOEXEC); }

}  // namespace

std::vector<std::string> SplitOnBlanks(const std::string& text) {
  std::vector<std::string> parts;
  std::string part;
  for (const char c : text) {
    if (c == ' ' || c == '\t') {
      // Runs of blanks give no empty parts; clear puts the moved-from string back to a known
      // state.
      if (!part.empty()) parts.push_back(std::move(part));
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

ProcessResult RunProcess(const std::vector<std::string>& command, const ProcessOptions& options) {
  if (command.empty()) throw std::invalid_argument("RunProcess needs a program");
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe failed");
  // The child needs only the write ends, which it duplicates onto its standard streams; the read
  // ends go away at execv.
  SetCloseOnExec(out[0]);
  SetCloseOnExec(err[0]);

  std::vector<char*> argv;
  for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::close(in);
    ::close(out[1]);
    ::close(err[1]);
    // Signals the test runner ignores stay at their defaults for the program.
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGXFSZ, SIG_DFL);
    if (!options.WorkingDirectory.empty() && ::chdir(options.WorkingDirectory.c_str()) != 0) {
      ::_exit(127);
    }
    if (options.ChildSetup) options.ChildSetup();
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);

  ProcessResult result;
  const auto deadline = std::chrono::steady_clock::now() + options.Timeout;
  int outFd = out[0], errFd = err[0];
  char buffer[65536];
  while (outFd >= 0 || errFd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.TimedOut = true;
      ::kill(pid, SIGKILL);
      break;
    }
    // poll skips negative descriptors, so a pipe that has ended stays in the array as -1.
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got <= 0) {
        ::close(fds[i].fd);
        (i == 0 ? outFd : errFd) = -1;
        continue;
      }
      std::string& sink = i == 0 ? result.Stdout : result.Stderr;
      sink.append(buffer, static_cast<std::size_t>(got));
      // With a limit of 10, a first read of 64 bytes is cut to 10 before the pipe is closed.
      if (i == 0 && options.StdoutReadLimit && result.Stdout.size() >= *options.StdoutReadLimit) {
        result.Stdout.resize(*options.StdoutReadLimit);
        ::close(outFd);
        outFd = -1;
      }
    }
  }
  if (outFd >= 0) ::close(outFd);
  if (errFd >= 0) ::close(errFd);

  int status = 0;
  for (;;) {
    // Waits without blocking so that the deadline still holds for a child that closed its output
    // but runs on; after the kill a blocking wait is enough.
    const pid_t done = ::waitpid(pid, &status, result.TimedOut ? 0 : WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) break;
    if (done == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        result.TimedOut = true;
        ::kill(pid, SIGKILL);
      } else {
        ::usleep(1000);
      }
    }
  }
  if (WIFEXITED(status)) {
    result.Exited = true;
    result.ExitStatus = WEXITSTATUS(status);
    // The child exits with 127 when chdir or execv fails.
    result.StartFailed = result.ExitStatus == 127;
  } else if (WIFSIGNALED(status)) {
    result.Signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace sb0::testing
