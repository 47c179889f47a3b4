// pelorin-selfcheck: starts the engine pieces a host would use first and reports on each.
// Exit code 0 when every check passed.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/app_mode.h"
#include "webrtc/base/fileutils.h"
#include "webrtc/base/logging.h"
#include "webrtc/base/thread.h"
#include "zelvo_rtc/janus_device_api.h"
#include "zelvo_rtc/logview_stream.h"

// Checks the engine pieces one after another and prints a line for each, with a shared failure
// counter deciding the exit code at the end. Logging is started before the engine holder is
// fetched. The thread and device checks borrow that holder and are skipped when it is null, which
// itself counts as a failure.
extern "C" const char* pelorin_version();

namespace {

int failures = 0;

void Report(const char* what, bool ok, const std::string& detail) {
  std::printf("%-28s %s  %s\n", what, ok ? "ok  " : "FAIL", detail.c_str());
  if (!ok) ++failures;
}

std::string LogFolder() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, so both give /tmp/pelorin-selfcheck-logs.
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/pelorin-selfcheck-logs";
}

void CheckThreads(zelvo_rtc::JanusDevice* device) {
  rtc::Thread* signal = device->signal_thread();
  rtc::Thread* work = device->work_thread();
  bool ok = signal && work && signal != work;
  std::string names;
  if (ok) {
    // Invoke blocks until the lambda has run on the target thread, so a name coming back shows
    // that this thread is processing work. Both pointers must be non-null here, which ok
    // guarantees.
    names = signal->Invoke<std::string>([signal] { return signal->name(); }) + ", " +
            work->Invoke<std::string>([work] { return work->name(); });
  }
  Report("engine threads", ok, names);
}

void CheckDevices(zelvo_rtc::JanusDevice* device) {
  int cameras = device->GetVideoCaptureDevices(nullptr, 0);
  // Zero cameras passes; only a negative result fails.
  Report("camera list", cameras >= 0, std::to_string(cameras) + " camera(s)");
  int mics = device->GetAudioInputDevices(nullptr, 0);
  int speakers = device->GetAudioOutputDevices(nullptr, 0);
  // No sound system is not a failure of the library: the host may run without one.
  std::printf("%-28s info  %d microphone(s), %d speaker(s)\n", "audio devices", mics, speakers);
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("pelorin %s self-check\n", pelorin_version());

  AppMode mode = LoadAppMode(&argc, argv);
  // The fixed true makes this line informational: it can't change the exit code.
  Report("client mode and start URL", true,
         std::string(AppModeStr(mode)) + " " + GetAppUrl());

  std::string logs = LogFolder();
  zelvo_rtc::InitLog(logs.c_str(), rtc::LS_INFO, 2);
  LOG(LS_INFO) << "self-check started";
  Report("log files", rtc::Filesystem::IsFile(logs + "/zelvo_0"), logs + "/zelvo_0");

  zelvo_rtc::JanusDevice* device = zelvo_rtc::JanusDevice::Instance();
  Report("engine holder", device != nullptr, "");
  if (device) {
    CheckThreads(device);
    CheckDevices(device);
  }

  std::printf("%s\n", failures == 0 ? "self-check passed" : "self-check FAILED");
  return failures == 0 ? 0 : 1;
}
