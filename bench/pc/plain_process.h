#ifndef BENCH_PC_PLAIN_PROCESS_H_
#define BENCH_PC_PLAIN_PROCESS_H_

// The plain echo in a process of its own, so that its CPU time is measured over the same seconds
// as ours: whatever else the machine runs then weighs on both figures alike. Measured one after
// the other, the same run's figure swings by a fifth on a shared machine.
//
// The benchmark program runs itself as the child: `PROGRAM --plain-echo PORT SECONDS BPS VIDEO`
// joins the parent's network namespace, brings the plain echo up to its first echoed frame, writes "plain-echo-ready", waits for SIGUSR1,
// writes "plain-echo-cpu X" (its CPU seconds per second over the next SECONDS) and ends.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "bench/pc/plain_echo.h"
#include "tests/zelvo_rtc/janus/janus_test_util.h"

namespace bench {

// CPU seconds of this process per second, over `seconds` from now.
inline double CpuPerSecond(int seconds) {
  const double cpu0 = CpuSeconds();
  const Clock::time_point t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  return (CpuSeconds() - cpu0) / (Ms(t0, Clock::now()) / 1000.0);
}

// The child's side: -1 when `argv` does not ask for it, else the exit status.
inline int PlainEchoChild(int argc, char** argv) {
  if (argc != 6 || strcmp(argv[1], "--plain-echo") != 0) return -1;
  // The program's start-up put this process in a network namespace of its own; the gateway is
  // in the parent's.
  const std::string parent_net = "/proc/" + std::to_string(getppid()) + "/ns/net";
  const int net = open(parent_net.c_str(), O_RDONLY | O_CLOEXEC);
  if (net < 0 || setns(net, CLONE_NEWNET) != 0) {
    printf("plain-echo-failed: no network namespace of the parent\n");
    return 1;
  }
  close(net);
  // Blocked before any thread exists, so every thread inherits it and sigwait gets it.
  sigset_t go;
  sigemptyset(&go);
  sigaddset(&go, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &go, nullptr);
  gst_init(nullptr, nullptr);
  const int seconds = atoi(argv[3]);
  PlainEcho plain(atoi(argv[2]), argv[5], atoi(argv[4]));
  if (!plain.Run(15000)) {
    printf("plain-echo-failed\n");
    return 1;
  }
  printf("plain-echo-ready\n");
  fflush(stdout);
  int signal = 0;
  sigwait(&go, &signal);
  printf("plain-echo-cpu %f\n", CpuPerSecond(seconds));
  fflush(stdout);
  return 0;
}

// The parent's side: starts the child, which brings its echo up at once.
class PlainEchoProcess {
 public:
  PlainEchoProcess(int port, const std::string& video, int bps, int seconds)
      : seconds_(seconds) {
    process_.Start({"/proc/self/exe", "--plain-echo", std::to_string(port),
                    std::to_string(seconds), std::to_string(bps), video},
                   log_.File("plain.log"));
  }

  // True once the child's first echoed frame came.
  bool WaitReady(int timeout_ms) { return WaitFor("plain-echo-ready", timeout_ms); }
  // Starts the child's measurement.
  void Go() {
    if (process_.pid() > 0) kill(process_.pid(), SIGUSR1);
  }
  // The child's CPU seconds per second over its measurement; -1 when it gave none.
  double CpuPerSecond() {
    const char kCpu[] = "plain-echo-cpu ";
    if (!WaitFor(kCpu, (seconds_ + 10) * 1000)) return -1;
    const std::string text = janus_test::ReadFile(log_.File("plain.log"));
    const double cpu = atof(text.c_str() + text.find(kCpu) + strlen(kCpu));
    process_.Wait();
    return cpu;
  }

 private:
  bool WaitFor(const char* word, int timeout_ms) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < end) {
      const std::string text = janus_test::ReadFile(log_.File("plain.log"));
      if (text.find(word) != std::string::npos) return true;
      if (text.find("plain-echo-failed") != std::string::npos) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  const int seconds_;
  janus_test::TempDir log_;
  janus_test::Process process_;  // stopped by pid in its destructor
};

}  // namespace bench

#endif  // BENCH_PC_PLAIN_PROCESS_H_
