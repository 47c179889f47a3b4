#include "zelvo_rtc/PsUtil.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace {

// How often a silent command's reader looks at the stop flag.
const int kPollMs = 50;
// How long an ended process group gets before it is killed outright.
const int kTermGraceMs = 2000;
const int kReapStepMs = 10;

// Starts `sh -c command` in a process group of its own with its standard output on a pipe;
// the child's pid (the group's id) and the pipe's read end, or -1.
pid_t StartShell(const std::string& command, int* read_fd) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    return -1;
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    setpgid(0, 0);
    if (dup2(fds[1], STDOUT_FILENO) < 0)
      _exit(127);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return -1;
  }
  // Both sides set the group, so a stop right after the fork finds it either way.
  setpgid(pid, pid);
  *read_fd = fds[0];
  return pid;
}

// The length of the next piece of `pending`: through its line break when that comes within
// the first kPieceSize - 1 characters, else kPieceSize - 1 characters; 0 while neither is
// there yet (unless at_end, which flushes the rest).
size_t NextPiece(const std::string& pending, bool at_end) {
  const size_t most = PsUtil::kPieceSize - 1;
  size_t newline = pending.find('\n');
  if (newline != std::string::npos && newline < most)
    return newline + 1;
  if (pending.size() >= most)
    return most;
  return at_end ? pending.size() : 0;
}

}  // namespace

PsUtil::PsUtil(CmdListener* listener, bool own_listener)
    : listener_(listener), own_listener_(own_listener) {}

PsUtil::~PsUtil() {
  Stop();
  if (own_listener_)
    delete listener_;
}

void PsUtil::AddRef() {
  ++refs_;
}

void PsUtil::Release() {
  if (--refs_ == 0)
    delete this;
}

bool PsUtil::RunCmd(const char* format, ...) {
  if (!idle_) {
    printf("please call stop first\n");
    fflush(stdout);
    return false;
  }
  if (!format)
    return false;
  char command[kCommandSize];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(command, sizeof(command), format, args);
  va_end(args);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof(command))
    return false;
  idle_ = false;
  ++refs_;
  std::lock_guard<std::mutex> lock(lock_);
  running_ = true;
  thread_ = std::thread(&PsUtil::Run, this, std::string(command));
  return true;
}

void PsUtil::Stop() {
  idle_ = true;
  WaitForCommand();
}

void PsUtil::WaitForCommand() {
  std::unique_lock<std::mutex> lock(lock_);
  // A listener that stops its own runner cannot wait for the thread it runs on.
  if (running_ && thread_.get_id() == std::this_thread::get_id())
    return;
  done_.wait(lock, [this] { return !running_; });
}

void PsUtil::Run(std::string command) {
  int fd = -1;
  pid_t pid = StartShell(command, &fd);
  if (pid > 0) {
    if (listener_)
      listener_->OnCmdStart(command.c_str());
    ReadOutput(fd);
    close(fd);
    EndChild(pid);
  }
  if (!idle_ && listener_)
    listener_->OnCmdEnd(command.c_str());
  bool last;
  {
    // Under the lock, so that RunCmd has finished storing thread_ before it is detached, and
    // the owner's wait sees running_ and the reference together.
    std::lock_guard<std::mutex> lock(lock_);
    thread_.detach();
    idle_ = true;
    running_ = false;
    last = --refs_ == 0;
    done_.notify_all();
  }
  if (last)
    delete this;
}

bool PsUtil::ReadOutput(int fd) {
  std::string pending;
  char chunk[4096];
  bool at_end = false;
  while (!idle_) {
    size_t piece;
    while ((piece = NextPiece(pending, at_end)) > 0) {
      if (idle_)
        return false;
      std::string text = pending.substr(0, piece);
      pending.erase(0, piece);
      if (listener_)
        listener_->OnCmdLine(text.c_str());
    }
    if (at_end)
      return true;
    struct pollfd poller = {fd, POLLIN, 0};
    int ready = poll(&poller, 1, kPollMs);
    if (ready < 0 && errno != EINTR)
      return true;
    if (ready <= 0)
      continue;
    ssize_t got = read(fd, chunk, sizeof(chunk));
    if (got > 0)
      pending.append(chunk, static_cast<size_t>(got));
    else if (got == 0 || errno != EINTR)
      at_end = true;
  }
  return false;
}

void PsUtil::EndChild(pid_t pid) {
  bool ended = false;
  int since_end_ms = 0;
  for (;;) {
    int status = 0;
    pid_t reaped = waitpid(pid, &status, WNOHANG);
    if (reaped == pid || (reaped < 0 && errno != EINTR))
      return;
    // A command that goes on after closing its output is waited for, as a pipe close would;
    // a stopped one is ended with its whole group, so that Stop never waits on it.
    if (idle_ && !ended) {
      kill(-pid, SIGTERM);
      ended = true;
    } else if (ended && since_end_ms >= kTermGraceMs) {
      kill(-pid, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kReapStepMs));
    if (ended)
      since_end_ms += kReapStepMs;
  }
}
