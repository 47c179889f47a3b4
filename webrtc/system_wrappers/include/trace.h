#ifndef WEBRTC_SYSTEM_WRAPPERS_INCLUDE_TRACE_H_
#define WEBRTC_SYSTEM_WRAPPERS_INCLUDE_TRACE_H_

#include <stdint.h>

// The kit's older trace facility: printf-style messages with a level and a module, handed as one
// formatted line to a single process-wide callback.
//
// A message is laid out in fixed columns (kBoilerplateLength characters of header, then the text):
//   [0, 12)   level word, padded, ending in ';'
//   [12, 34)  time of day and milliseconds since the previous message
//   [34, 59)  module name, engine id and channel id, ending in ';' (all blank without a module)
//   [59, 71)  thread id
//   [71, ...) the message text

namespace webrtc {

enum TraceModule {
  kTraceUndefined = 0,
  kTraceVoice = 0x0001,
  kTraceVideo = 0x0002,
  kTraceUtility = 0x0003,
  kTraceRtpRtcp = 0x0004,
  kTraceTransport = 0x0005,
  kTraceSrtp = 0x0006,
  kTraceAudioCoding = 0x0007,
  kTraceAudioMixerServer = 0x0008,
  kTraceAudioMixerClient = 0x0009,
  kTraceFile = 0x000a,
  kTraceAudioProcessing = 0x000b,
  kTraceVideoCoding = 0x0010,
  kTraceVideoMixer = 0x0011,
  kTraceAudioDevice = 0x0012,
  kTraceVideoRenderer = 0x0014,
  kTraceVideoCapture = 0x0015,
  kTraceRemoteBitrateEstimator = 0x0017,
};

enum TraceLevel {
  kTraceNone = 0x0000,
  kTraceStateInfo = 0x0001,
  kTraceWarning = 0x0002,
  kTraceError = 0x0004,
  kTraceCritical = 0x0008,
  kTraceApiCall = 0x0010,
  kTraceDefault = 0x00ff,
  kTraceModuleCall = 0x0020,
  kTraceMemory = 0x0100,
  kTraceTimer = 0x0200,
  kTraceStream = 0x0400,
  kTraceDebug = 0x0800,
  kTraceInfo = 0x1000,
  kTraceTerseInfo = 0x2000,
  kTraceAll = 0xffff
};

// Receives every message that passes the level filter, on the thread that traced it, under the
// trace's lock (so messages arrive one at a time, and none after SetTraceCallback(nullptr)).
class TraceCallback {
 public:
  virtual void Print(TraceLevel level, const char* message, int length) = 0;

 protected:
  virtual ~TraceCallback() {}
};

// All members static; any thread.
class Trace {
 public:
  static constexpr int kBoilerplateLength = 71;
  static constexpr int kMaxMessageLength = 1024;

  // References on the process-wide trace; kept for callers that pair them.
  static void CreateTrace();
  static void ReturnTrace();

  // Bit mask of TraceLevel values that are passed on; kTraceDefault at start.
  static void SetLevelFilter(int filter);
  static int level_filter();

  // Null stops delivery. Not owned. Returns 0.
  static int32_t SetTraceCallback(TraceCallback* callback);

  static bool ShouldAdd(TraceLevel level, TraceModule module, int32_t id);

  // Formats one message (cut to kMaxMessageLength) and hands it to the callback. `id` is -1 or an
  // engine id in the high 16 bits with a channel id in the low ones.
  static void Add(TraceLevel level, TraceModule module, int32_t id, const char* msg, ...)
      __attribute__((format(printf, 4, 5)));

 private:
  Trace() = delete;
};

}  // namespace webrtc

#define WEBRTC_TRACE(level, module, id, ...) \
  webrtc::Trace::Add(level, module, id, __VA_ARGS__)

#endif  // WEBRTC_SYSTEM_WRAPPERS_INCLUDE_TRACE_H_
