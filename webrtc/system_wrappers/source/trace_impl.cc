/*
 * Builds fixed-column trace lines and hands them to one process-wide callback. Trace::Add tests
 * the level filter without a lock, formats the text on its own stack, then takes the state lock to
 * work out the time since the last message, write the header and call Print. The header helpers
 * write columns at fixed offsets, so their widths must keep adding up to kBoilerplateLength.
 */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "webrtc/base/criticalsection.h"
#include "webrtc/base/timeutils.h"
#include "webrtc/system_wrappers/include/trace.h"

namespace webrtc {
namespace {

struct TraceState {
  rtc::CriticalSection lock;
  TraceCallback* callback = nullptr;  // guarded by lock
  int64_t last_ms = 0;                // guarded by lock
  std::atomic<int> refs{0};
};

// Never destroyed: messages may be traced from other objects' destructors at exit.
TraceState& State() {
  static TraceState* state = new TraceState();
  return *state;
}

// Atomic and outside TraceState, so a message that is filtered out costs no lock.
std::atomic<int> g_level_filter{kTraceDefault};

const char* LevelWord(TraceLevel level) {
  switch (level) {
    case kTraceStateInfo: return "STATEINFO";
    case kTraceWarning: return "WARNING";
    case kTraceError: return "ERROR";
    case kTraceCritical: return "CRITICAL";
    case kTraceApiCall: return "APICALL";
    case kTraceModuleCall: return "MODULECALL";
    case kTraceMemory: return "MEMORY";
    case kTraceTimer: return "TIMER";
    case kTraceStream: return "STREAM";
    case kTraceDebug: return "DEBUG";
    case kTraceInfo: return "INFO";
    case kTraceTerseInfo: return "TERSEINFO";
    default: return "UNKNOWN";
  }
}

// At most 10 characters, so the module column keeps its width.
const char* ModuleName(TraceModule module) {
  switch (module) {
    case kTraceUndefined: return nullptr;
    case kTraceVoice: return "VOICE";
    case kTraceVideo: return "VIDEO";
    case kTraceUtility: return "UTILITY";
    case kTraceRtpRtcp: return "RTP/RTCP";
    case kTraceTransport: return "TRANSPORT";
    case kTraceSrtp: return "SRTP";
    case kTraceAudioCoding: return "ACM";
    case kTraceAudioMixerServer: return "MIXSERVER";
    case kTraceAudioMixerClient: return "MIXCLIENT";
    case kTraceFile: return "FILE";
    case kTraceAudioProcessing: return "APM";
    case kTraceVideoCoding: return "VCM";
    case kTraceVideoMixer: return "VIDEOMIXER";
    case kTraceAudioDevice: return "AUDIODEV";
    case kTraceVideoRenderer: return "RENDERER";
    case kTraceVideoCapture: return "CAPTURE";
    case kTraceRemoteBitrateEstimator: return "BWE";
  }
  return "UNKNOWN";
}

// Writes exactly `width` characters (space-padded or cut) at `out`.
void PutField(char* out, int width, const char* text) {
  // Writes no terminator, since the columns lie side by side and a zero byte would end the line
  // early.
  memset(out, ' ', width);
  size_t n = strlen(text);
  memcpy(out, text, n < static_cast<size_t>(width) ? n : width);
}

// The 71-character header. `delta_ms` is the time since the previous message.
void WriteHeader(char* out, TraceLevel level, TraceModule module, int32_t id, int64_t delta_ms) {
  char field[64];

  snprintf(field, sizeof(field), "%s", LevelWord(level));
  PutField(out, 11, field);
  out[11] = ';';

  struct tm tm;
  int ms = 0;
  rtc::CurrentLocalTime(&tm, &ms);
  // The column holds five digits, so a gap of 123456 ms shows as 99999; a clock that stepped back
  // shows the same.
  if (delta_ms < 0 || delta_ms > 99999)
    delta_ms = 99999;
  // Comes to exactly 22 characters, for example "(09:05:07:042 |   15) "; the remainders keep each
  // number within its digits.
  snprintf(field, sizeof(field), "(%02d:%02d:%02d:%03d |%5d) ", tm.tm_hour % 100, tm.tm_min % 100,
           tm.tm_sec % 100, ms % 1000, static_cast<int>(delta_ms));
  PutField(out + 12, 22, field);

  const char* name = ModuleName(module);
  if (name == nullptr) {
    field[0] = '\0';
  } else {
    // -1 is kept apart because its low 16 bits would read as channel 65535. An id of 0x00020005
    // gives engine 2, channel 5.
    int engine = id == -1 ? -1 : static_cast<int>(id >> 16);
    int channel = id == -1 ? -1 : static_cast<int>(id & 0xffff);
    snprintf(field, sizeof(field), " %-10s %5d %6d", name, engine % 100000, channel % 1000000);
  }
  PutField(out + 34, 24, field);
  out[58] = ';';

  // Ten digits, a semicolon and a space fill the last 12 columns, up to the text at 71.
  snprintf(field, sizeof(field), "%10ld; ", static_cast<long>(syscall(SYS_gettid)) % 10000000000L);
  PutField(out + 59, 12, field);
}

}  // namespace

void Trace::CreateTrace() {
  State().refs.fetch_add(1);
}

void Trace::ReturnTrace() {
  // The exchange is retried with the freshly read count until it succeeds or the count is 0, so an
  // unpaired ReturnTrace cannot push it below zero.
  int refs = State().refs.load();
  while (refs > 0 && !State().refs.compare_exchange_weak(refs, refs - 1)) {
  }
}

void Trace::SetLevelFilter(int filter) {
  g_level_filter.store(filter);
}

int Trace::level_filter() {
  return g_level_filter.load();
}

int32_t Trace::SetTraceCallback(TraceCallback* callback) {
  TraceState& state = State();
  // Waits for a Print running on another thread, so the old callback is out of use once this
  // returns.
  rtc::CritScope cs(&state.lock);
  state.callback = callback;
  return 0;
}

bool Trace::ShouldAdd(TraceLevel level, TraceModule /*module*/, int32_t /*id*/) {
  // A relaxed read is enough: a filter change may reach another thread slightly late, but no other
  // data depends on it.
  return (level & g_level_filter.load(std::memory_order_relaxed)) != 0;
}

void Trace::Add(TraceLevel level, TraceModule module, int32_t id, const char* msg, ...) {
  if (!ShouldAdd(level, module, id) || msg == nullptr)
    return;
  char text[kMaxMessageLength];
  va_list args;
  va_start(args, msg);
  int n = vsnprintf(text, sizeof(text), msg, args);
  va_end(args);
  if (n < 0)
    return;
  // vsnprintf returns the length the full text would have had: 3000 for a text of that size, of
  // which the buffer holds 1023 characters and the terminator.
  size_t text_len = static_cast<size_t>(n) < sizeof(text) ? n : sizeof(text) - 1;

  TraceState& state = State();
  rtc::CritScope cs(&state.lock);
  if (state.callback == nullptr)
    return;
  // Read under the lock, so the deltas follow the order in which lines are delivered. A last_ms of
  // 0 stands for no earlier message.
  int64_t now = rtc::TimeMillis();
  int64_t delta = state.last_ms == 0 ? 0 : now - state.last_ms;
  state.last_ms = now;

  // The longest line is 71 + 1023 characters, which leaves one byte for the terminator.
  char line[kBoilerplateLength + kMaxMessageLength];
  WriteHeader(line, level, module, id, delta);
  memcpy(line + kBoilerplateLength, text, text_len);
  line[kBoilerplateLength + text_len] = '\0';
  state.callback->Print(level, line, static_cast<int>(kBoilerplateLength + text_len));
}

}  // namespace webrtc
