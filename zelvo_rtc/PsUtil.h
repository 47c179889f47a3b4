#ifndef ZELVO_RTC_PSUTIL_H_
#define ZELVO_RTC_PSUTIL_H_

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// Reports of a shell command, called on the command's thread.
class CmdListener {
 public:
  virtual void OnCmdStart(const char* command) = 0;
  // One piece of output: a line with its line break, or up to 511 characters of a longer one.
  virtual void OnCmdLine(const char* text) = 0;
  // The output was read to its end (also sent when the command could not be started).
  virtual void OnCmdEnd(const char* command) = 0;
  virtual ~CmdListener() {}
};

// Runs one shell command at a time on a thread of its own and hands its standard output to the
// listener piece by piece.
//
// Lifetime: reference counted. The maker holds the first reference and drops it with Release()
// (or deletes the runner, which stops a running command first); a running command holds one
// more, so the runner may outlive its maker until the command ends, and is then deleted on the
// command thread.
// Threading: RunCmd and Stop on the owner's thread; the listener on the command thread. idle_
// and refs_ are atomic; lock_ guards thread_ and running_, and done_ signals the end of the
// command thread. The command runs in a process group of its own so that Stop can end it even
// while it prints nothing.
class PsUtil {
 public:
  static constexpr size_t kCommandSize = 1024;
  static constexpr size_t kPieceSize = 512;

  explicit PsUtil(CmdListener* listener = nullptr, bool own_listener = false);
  virtual ~PsUtil();
  PsUtil(const PsUtil&) = delete;
  PsUtil& operator=(const PsUtil&) = delete;

  // Formats the command printf-style and starts it; false while one runs, for an empty
  // command and for one of kCommandSize characters or more.
  bool RunCmd(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Ends the running command (no OnCmdEnd) and waits until its thread has finished.
  void Stop();

  void AddRef();
  // Drops a reference; the last one deletes the runner.
  void Release();

 private:
  void Run(std::string command);
  // Reads the child's output until its end or a stop; false when stopped.
  bool ReadOutput(int fd);
  // Reaps the child; once stopped, ends its process group first.
  void EndChild(pid_t pid);
  void WaitForCommand();

  std::thread thread_;
  CmdListener* listener_;
  std::atomic<bool> idle_{true};
  bool own_listener_;
  std::atomic<int> refs_{1};
  std::mutex lock_;
  std::condition_variable done_;
  bool running_ = false;
};

#endif  // ZELVO_RTC_PSUTIL_H_
