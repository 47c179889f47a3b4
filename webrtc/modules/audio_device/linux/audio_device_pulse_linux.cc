/*
 * Plays and records 16-bit PCM through a PulseAudio server, using one threaded main loop and
 * context for both directions. Init connects the context, InitSide marks a direction ready, and
 * StartSide opens its stream and a thread that trades 10 ms blocks with the base class. Server
 * callbacks store their answer, if there is one, and signal the loop, so that a waiting thread can
 * recheck the state. Control calls serialize on lock_ and take the main loop's lock after it, in
 * that order. The audio threads hold just the loop's lock and release it while a block is
 * exchanged.
 */
#include "webrtc/modules/audio_device/linux/audio_device_pulse_linux.h"

#include <pulse/pulseaudio.h>
#include <string.h>

#include "webrtc/base/logging.h"
#include "webrtc/modules/audio_device/audio_device_util.h"

namespace webrtc {

namespace {

// Samples per channel in one block; a rate of 48000 would give 480.
const size_t kFramesPer10Ms = AudioDevicePulseLinux::kSampleRate / 100;
// Bounds the stack buffer in RenderLoop, so it must grow if a side may ever have more than two
// channels.
const size_t kMaxChannels = 2;
const int kConnectTimeoutMs = 5000;

// The main loop's lock for a scope.
class MainloopLock {
 public:
  // The lock must be held around calls on the context, its streams and its operations, since the
  // loop's own thread works on them too. pa_threaded_mainloop_wait releases it while sleeping and
  // holds it again on return.
  explicit MainloopLock(pa_threaded_mainloop* loop) : loop_(loop) {
    pa_threaded_mainloop_lock(loop_);
  }
  ~MainloopLock() { pa_threaded_mainloop_unlock(loop_); }
  // A copy would unlock the loop a second time.
  MainloopLock(const MainloopLock&) = delete;
  MainloopLock& operator=(const MainloopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// Wakes the threads waiting on the loop. The signal carries no reason, so each waiter has to test
// its own condition again in a loop. The 0 means the loop thread does not wait for the waiter to
// acknowledge.
void SignalLoop(void* loop) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

void OnContextState(pa_context*, void* loop) { SignalLoop(loop); }
void OnStreamState(pa_stream*, void* loop) { SignalLoop(loop); }
// Serves as both read and write callback. The byte count is ignored because the audio threads ask
// the stream for its current size after waking.
void OnStreamRequest(pa_stream*, size_t, void* loop) { SignalLoop(loop); }

void OnSuccess(pa_context*, int, void* loop) { SignalLoop(loop); }
void OnTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* loop) {
  SignalLoop(loop);
}

// Lives on the stack of ListDevices, so no callback may run after that function returns;
// WaitOperation cancels an unfinished operation for this reason.
struct ListQuery {
  pa_threaded_mainloop* loop;
  std::vector<std::pair<std::string, std::string>>* devices;  // name, description
};

// Runs on the loop thread, once per sink with eol 0 and then once with a nonzero eol, positive at
// the end of the list and negative on an error. The strings belong to PulseAudio and last just for
// the call, hence the copies.
void OnSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* data) {
  ListQuery* query = static_cast<ListQuery*>(data);
  if (eol == 0 && info)
    query->devices->emplace_back(info->name ? info->name : "",
                                 info->description ? info->description : "");
  // Signalling on a negative eol too keeps a failed query from leaving the waiter asleep.
  if (eol != 0)
    SignalLoop(query->loop);
}

void OnSourceInfo(pa_context*, const pa_source_info* info, int eol, void* data) {
  ListQuery* query = static_cast<ListQuery*>(data);
  if (eol == 0 && info)
    query->devices->emplace_back(info->name ? info->name : "",
                                 info->description ? info->description : "");
  if (eol != 0)
    SignalLoop(query->loop);
}

// Answer to a query for one device. The volume field has no meaning until found is true, which is
// how a caller tells a missing device from a finished query.
struct VolumeQuery {
  pa_threaded_mainloop* loop;
  bool found = false;
  pa_cvolume volume;
  bool muted = false;
};

// An unknown name brings no entry, just a negative eol, so found stays false although the
// operation itself completes.
void OnSinkVolume(pa_context*, const pa_sink_info* info, int eol, void* data) {
  VolumeQuery* query = static_cast<VolumeQuery*>(data);
  if (eol == 0 && info) {
    query->found = true;
    query->volume = info->volume;
    query->muted = info->mute != 0;
  }
  if (eol != 0)
    SignalLoop(query->loop);
}

void OnSourceVolume(pa_context*, const pa_source_info* info, int eol, void* data) {
  VolumeQuery* query = static_cast<VolumeQuery*>(data);
  if (eol == 0 && info) {
    query->found = true;
    query->volume = info->volume;
    query->muted = info->mute != 0;
  }
  if (eol != 0)
    SignalLoop(query->loop);
}

// Tells whether a stream has ended for good. Needs the loop's lock; a stream that is still being
// created does not count as dead.
bool StreamDead(pa_stream* stream) {
  pa_stream_state_t state = pa_stream_get_state(stream);
  return state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
}

// Shared ending of the getters that report a flag: -1 for a null pointer, otherwise 0, whatever
// the value is.
int32_t SetBool(bool* out, bool value) {
  if (!out)
    return -1;
  *out = value;
  return 0;
}

}  // namespace

AudioDevicePulseLinux::AudioDevicePulseLinux(int32_t id)
    : AudioDeviceModuleBase(id, kLinuxPulseAudio) {
  // The same Side code serves both directions, and this flag picks sink or source calls, so it has
  // to be set before any other method runs.
  play_.playout = true;
  record_.playout = false;
}

AudioDevicePulseLinux::~AudioDevicePulseLinux() { Terminate(); }

// Connects to the server and blocks until the context is ready, has failed or the timeout has
// passed. A repeated call returns 0 at once. On failure everything is released and mainloop_ is
// null again, which the other methods read as not initialized, so Init can be tried again.
int32_t AudioDevicePulseLinux::Init() {
  rtc::CritScope lock(&lock_);
  if (mainloop_)
    return 0;
  mainloop_ = pa_threaded_mainloop_new();
  if (!mainloop_)
    return -1;
  context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), "pelorin");
  // The context uses the loop's API, so it is released before the loop is freed. No loop thread is
  // running on this path, so no lock is needed.
  if (!context_ || pa_threaded_mainloop_start(mainloop_) < 0) {
    LOG(LS_ERROR) << "AudioDevicePulseLinux: cannot start the main loop";
    if (context_)
      pa_context_unref(context_);
    context_ = nullptr;
    pa_threaded_mainloop_free(mainloop_);
    mainloop_ = nullptr;
    return -1;
  }
  bool ready = false;
  {
    MainloopLock loop_lock(mainloop_);
    // Set before connecting so that no state change is missed. The loop's lock is held from here
    // until the wait, which keeps a change from slipping in between the check and the sleep.
    pa_context_set_state_callback(context_, OnContextState, mainloop_);
    // The flag stops the client library from launching a server of its own when none is running.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
      // PulseAudio counts in microseconds: 5000 ms times 1000 gives 5,000,000 added to the current
      // time.
      pa_usec_t deadline = pa_rtclock_now() + kConnectTimeoutMs * PA_USEC_PER_MSEC;
      // Wakes the wait below once the deadline has passed, for a server that never answers.
      pa_time_event* timer = pa_context_rttime_new(context_, deadline, OnTimeout, mainloop_);
      for (;;) {
        pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY) {
          ready = true;
          break;
        }
        // A state that is not good means failed or terminated, from which a context does not
        // recover. The deadline is checked here because a wakeup does not say whether the timer or
        // a state change caused it.
        if (!PA_CONTEXT_IS_GOOD(state) || pa_rtclock_now() > deadline)
          break;
        pa_threaded_mainloop_wait(mainloop_);
      }
      if (timer)
        pa_threaded_mainloop_get_api(mainloop_)->time_free(timer);
    }
    if (!ready) {
      LOG(LS_ERROR) << "AudioDevicePulseLinux: no PulseAudio server: "
                    << pa_strerror(pa_context_errno(context_));
      // Removed first, so that disconnecting does not call back into a loop that is about to be
      // freed.
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
    }
  }
  if (!ready) {
    // Stopping waits for the loop thread to finish, and that thread needs the loop's lock, so this
    // happens after the scope above has released it.
    pa_threaded_mainloop_stop(mainloop_);
    pa_context_unref(context_);
    context_ = nullptr;
    pa_threaded_mainloop_free(mainloop_);
    mainloop_ = nullptr;
    return -1;
  }
  return 0;
}

// Both sides are stopped first, as their threads and streams depend on the loop and context freed
// below. The chosen devices and channel counts survive, so a later Init starts with the same
// selection.
int32_t AudioDevicePulseLinux::Terminate() {
  StopRecording();
  StopPlayout();
  rtc::CritScope lock(&lock_);
  if (!mainloop_)
    return 0;
  {
    MainloopLock loop_lock(mainloop_);
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
  }
  pa_threaded_mainloop_stop(mainloop_);
  pa_context_unref(context_);
  context_ = nullptr;
  pa_threaded_mainloop_free(mainloop_);
  mainloop_ = nullptr;
  // Each side needs its own init call again after the next Init.
  play_.initialized = record_.initialized = false;
  return 0;
}

bool AudioDevicePulseLinux::Initialized() const {
  rtc::CritScope lock(&lock_);
  return mainloop_ != nullptr;
}

// Expects the loop's lock to be held. It turns false when the server goes away, which is what lets
// the waits in this class end.
bool AudioDevicePulseLinux::ContextReady() const {
  return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

// Waits for a server request and consumes the reference to it, so a caller must not touch op
// afterwards. Needs the loop's lock. A null op, meaning the request could not be sent, gives
// false.
bool AudioDevicePulseLinux::WaitOperation(pa_operation* op) const {
  if (!op)
    return false;
  // The context is tested as well, because a lost connection would leave nothing to complete the
  // request.
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && ContextReady())
    pa_threaded_mainloop_wait(mainloop_);
  bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
  // Cancelling guarantees that the callback will not run later and write to a query on the
  // caller's stack.
  if (!done)
    pa_operation_cancel(op);
  pa_operation_unref(op);
  return done;
}

// Asks the server anew on each call and leaves the output untouched on failure. The caller holds
// both locks. No entry is filtered out, so monitor sources of sinks appear among the recording
// devices.
bool AudioDevicePulseLinux::ListDevices(bool playout,
                                        std::vector<DeviceInfo>* devices) const {
  if (!ContextReady())
    return false;
  std::vector<std::pair<std::string, std::string>> found;
  ListQuery query{mainloop_, &found};
  pa_operation* op = playout ? pa_context_get_sink_info_list(context_, OnSinkInfo, &query)
                             : pa_context_get_source_info_list(context_, OnSourceInfo, &query);
  if (!WaitOperation(op))
    return false;
  devices->clear();
  for (auto& entry : found)
    devices->push_back(DeviceInfo{entry.first, entry.second});
  return true;
}

int16_t AudioDevicePulseLinux::PlayoutDevices() {
  rtc::CritScope lock(&lock_);
  if (!mainloop_)
    return -1;
  MainloopLock loop_lock(mainloop_);
  std::vector<DeviceInfo> devices;
  if (!ListDevices(true, &devices))
    return -1;
  // Clamped because the result is 16-bit and signed: 40000 devices would otherwise come out as
  // -25536 and look like an error.
  return static_cast<int16_t>(devices.size() > 0x7fff ? 0x7fff : devices.size());
}

int16_t AudioDevicePulseLinux::RecordingDevices() {
  rtc::CritScope lock(&lock_);
  if (!mainloop_)
    return -1;
  MainloopLock loop_lock(mainloop_);
  std::vector<DeviceInfo> devices;
  if (!ListDevices(false, &devices))
    return -1;
  return static_cast<int16_t>(devices.size() > 0x7fff ? 0x7fff : devices.size());
}

// The index refers to a list fetched during this call, so it can mean another device than before
// if one was plugged in or removed in between.
int32_t AudioDevicePulseLinux::DeviceName(bool playout, uint16_t index, char* name,
                                          char* guid) {
  if (!name)
    return -1;
  rtc::CritScope lock(&lock_);
  if (!mainloop_)
    return -1;
  MainloopLock loop_lock(mainloop_);
  std::vector<DeviceInfo> devices;
  if (!ListDevices(playout, &devices) || index >= devices.size())
    return -1;
  // The name gets the readable description, while the guid gets PulseAudio's own device name, the
  // string that SelectDevice stores.
  CopyDeviceText(name, kAdmMaxDeviceNameSize, devices[index].description.c_str());
  if (guid)
    CopyDeviceText(guid, kAdmMaxGuidSize, devices[index].name.c_str());
  return 0;
}

int32_t AudioDevicePulseLinux::PlayoutDeviceName(uint16_t index,
                                                 char name[kAdmMaxDeviceNameSize],
                                                 char guid[kAdmMaxGuidSize]) {
  return DeviceName(true, index, name, guid);
}

int32_t AudioDevicePulseLinux::RecordingDeviceName(uint16_t index,
                                                   char name[kAdmMaxDeviceNameSize],
                                                   char guid[kAdmMaxGuidSize]) {
  return DeviceName(false, index, name, guid);
}

// Turns the index into a PulseAudio name right away, so later changes in the device list do not
// shift the selection. Refused while the side is running, because an open stream keeps its device.
int32_t AudioDevicePulseLinux::SelectDevice(Side* side, uint16_t index) {
  rtc::CritScope lock(&lock_);
  if (!mainloop_ || side->started)
    return -1;
  MainloopLock loop_lock(mainloop_);
  std::vector<DeviceInfo> devices;
  if (!ListDevices(side->playout, &devices) || index >= devices.size())
    return -1;
  side->device = devices[index].name;
  // A new device calls for a new init call before the side can start.
  side->initialized = false;
  return 0;
}

int32_t AudioDevicePulseLinux::SetPlayoutDevice(uint16_t index) {
  return SelectDevice(&play_, index);
}

int32_t AudioDevicePulseLinux::SetRecordingDevice(uint16_t index) {
  return SelectDevice(&record_, index);
}

// Selects the server's default sink, whichever type is passed: an empty device name stands for the
// default. Unlike selection by index it asks the server nothing, so it works before Init.
int32_t AudioDevicePulseLinux::SetPlayoutDevice(WindowsDeviceType) {
  rtc::CritScope lock(&lock_);
  if (play_.started)
    return -1;
  play_.device.clear();
  play_.initialized = false;
  return 0;
}

int32_t AudioDevicePulseLinux::SetRecordingDevice(WindowsDeviceType) {
  rtc::CritScope lock(&lock_);
  if (record_.started)
    return -1;
  record_.device.clear();
  record_.initialized = false;
  return 0;
}

// An error from the device count, -1, is reported as not available, and the call still returns 0.
int32_t AudioDevicePulseLinux::PlayoutIsAvailable(bool* available) {
  return SetBool(available, PlayoutDevices() > 0);
}

int32_t AudioDevicePulseLinux::RecordingIsAvailable(bool* available) {
  return SetBool(available, RecordingDevices() > 0);
}

// Just records that the side may start; the stream is opened in StartSide, so a missing or busy
// device shows up there.
int32_t AudioDevicePulseLinux::InitSide(Side* side) {
  rtc::CritScope lock(&lock_);
  if (!mainloop_ || side->started)
    return -1;
  side->initialized = true;
  return 0;
}

int32_t AudioDevicePulseLinux::InitPlayout() { return InitSide(&play_); }
int32_t AudioDevicePulseLinux::InitRecording() { return InitSide(&record_); }

bool AudioDevicePulseLinux::PlayoutIsInitialized() const {
  rtc::CritScope lock(&lock_);
  return play_.initialized;
}

bool AudioDevicePulseLinux::RecordingIsInitialized() const {
  rtc::CritScope lock(&lock_);
  return record_.initialized;
}

// Blocks until the stream is ready, or returns false when it or the context fails. Needs the
// loop's lock, and relies on the state callback having been set, as that is what wakes the wait.
bool AudioDevicePulseLinux::WaitStreamReady(pa_stream* stream) {
  for (;;) {
    pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY)
      return true;
    if (!PA_STREAM_IS_GOOD(state) || !ContextReady())
      return false;
    pa_threaded_mainloop_wait(mainloop_);
  }
}

// Opens the stream, waits for the server to accept it and then starts the audio thread. Returns 0
// if already running and -1 without a preceding init call. On failure the side is left not started
// but still initialized.
int32_t AudioDevicePulseLinux::StartSide(Side* side) {
  rtc::CritScope lock(&lock_);
  if (side->started)
    return 0;
  if (!mainloop_ || !side->initialized)
    return -1;
  MainloopLock loop_lock(mainloop_);
  if (!ContextReady())
    return -1;
  pa_sample_spec spec;
  spec.format = PA_SAMPLE_S16LE;
  spec.rate = kSampleRate;
  spec.channels = static_cast<uint8_t>(side->channels);
  pa_stream* stream =
      pa_stream_new(context_, side->playout ? "playout" : "recording", &spec, nullptr);
  if (!stream)
    return -1;
  pa_stream_set_state_callback(stream, OnStreamState, mainloop_);
  // Two bytes per sample: 480 frames in stereo make 480 * 2 * 2 = 1920 bytes.
  const uint32_t block_bytes = static_cast<uint32_t>(kFramesPer10Ms * side->channels * 2);
  pa_buffer_attr attr;
  // The largest 32-bit value asks the server to choose. It is also used below for the fields that
  // do not apply to the stream's direction.
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.prebuf = static_cast<uint32_t>(-1);
  // A stream whose device goes away fails instead of moving, so that the loss is reported.
  const pa_stream_flags_t flags =
      static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
  // A null name makes the server pick its default device.
  const char* device = side->device.empty() ? nullptr : side->device.c_str();
  int result;
  if (side->playout) {
    // Keeps about four blocks, 40 ms, queued on the server and asks for more once a block's worth
    // has room. With blocks of 1920 bytes the target is 7680.
    attr.tlength = 4 * block_bytes;
    attr.minreq = block_bytes;
    attr.fragsize = static_cast<uint32_t>(-1);
    pa_stream_set_write_callback(stream, OnStreamRequest, mainloop_);
    result = pa_stream_connect_playback(stream, device, &attr, flags, nullptr, nullptr);
  } else {
    attr.tlength = attr.minreq = static_cast<uint32_t>(-1);
    // Asks for fragments of one block; CaptureLoop still copes with other sizes.
    attr.fragsize = block_bytes;
    pa_stream_set_read_callback(stream, OnStreamRequest, mainloop_);
    result = pa_stream_connect_record(stream, device, &attr, flags);
  }
  if (result < 0 || !WaitStreamReady(stream)) {
    LOG(LS_ERROR) << "AudioDevicePulseLinux: cannot open " << (side->playout ? "sink " : "source ")
                  << side->device << ": " << pa_strerror(pa_context_errno(context_));
    // The callbacks go first, so that tearing down the stream raises no further signals.
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    // A stream whose connect call failed was never attached, so there is nothing to disconnect.
    if (result >= 0)
      pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    return -1;
  }
  side->stream = stream;
  // Must be true before the thread exists, since its loop ends as soon as it sees false. The
  // thread then blocks on the loop's lock until this function returns.
  side->running = true;
  side->started = true;
  side->thread = std::thread(side->playout ? &AudioDevicePulseLinux::RenderLoop
                                           : &AudioDevicePulseLinux::CaptureLoop,
                             this);
  return 0;
}

// Ends the thread first and the stream second, as the thread uses the stream until it exits.
// Calling it on a stopped side does no harm beyond clearing initialized, so a fresh init call is
// needed before each start.
int32_t AudioDevicePulseLinux::StopSide(Side* side) {
  rtc::CritScope lock(&lock_);
  side->initialized = false;
  if (!side->started)
    return 0;
  {
    // Changing the flag under the loop's lock means the thread cannot test it, miss the signal and
    // then sleep. The scope ends before the join because the thread needs this lock to wake up and
    // leave.
    MainloopLock loop_lock(mainloop_);
    side->running = false;
    pa_threaded_mainloop_signal(mainloop_, 0);
  }
  // The thread never takes lock_, so joining under it is safe.
  side->thread.join();
  MainloopLock loop_lock(mainloop_);
  pa_stream_set_state_callback(side->stream, nullptr, nullptr);
  pa_stream_set_write_callback(side->stream, nullptr, nullptr);
  pa_stream_set_read_callback(side->stream, nullptr, nullptr);
  // A stream that has already failed or terminated has no connection left to close.
  if (!StreamDead(side->stream))
    pa_stream_disconnect(side->stream);
  pa_stream_unref(side->stream);
  side->stream = nullptr;
  side->started = false;
  return 0;
}

int32_t AudioDevicePulseLinux::StartPlayout() { return StartSide(&play_); }
int32_t AudioDevicePulseLinux::StopPlayout() { return StopSide(&play_); }
int32_t AudioDevicePulseLinux::StartRecording() { return StartSide(&record_); }
int32_t AudioDevicePulseLinux::StopRecording() { return StopSide(&record_); }

// Without lock_: a transport that asks from the audio thread must not wait for a stop that is
// joining that very thread.
bool AudioDevicePulseLinux::Playing() const { return play_.started; }

bool AudioDevicePulseLinux::Recording() const { return record_.started; }

// Body of the playout thread. It sleeps until the server has room for a whole block, fetches one
// from the base class and writes it. The channel count can be read once, since SetStereoPlayout
// refuses changes while the side is started.
void AudioDevicePulseLinux::RenderLoop() {
  SetCurrentThreadName("pulse_render");
  const size_t channels = play_.channels;
  const size_t block_bytes = kFramesPer10Ms * channels * sizeof(int16_t);
  int16_t block[kFramesPer10Ms * kMaxChannels];
  MainloopLock loop_lock(mainloop_);
  bool reported = false;
  while (play_.running) {
    // After a loss the thread stays here, waiting for StopSide, and reports the error once per
    // start. It does not reopen the device.
    if (StreamDead(play_.stream) || !ContextReady()) {
      if (!reported) {
        LOG(LS_WARNING) << "AudioDevicePulseLinux: playout device lost";
        ReportError(AudioDeviceObserver::kPlayoutError);
        reported = true;
      }
      pa_threaded_mainloop_wait(mainloop_);
      continue;
    }
    size_t writable = pa_stream_writable_size(play_.stream);
    // The largest size_t is PulseAudio's error value and would otherwise pass as plenty of room.
    if (writable == static_cast<size_t>(-1) || writable < block_bytes) {
      pa_threaded_mainloop_wait(mainloop_);
      continue;
    }
    // Fetching audio may take a while, and holding the lock would stall the loop thread and the
    // other direction.
    pa_threaded_mainloop_unlock(mainloop_);
    RequestPlayoutData(block, kFramesPer10Ms, channels, kSampleRate);
    pa_threaded_mainloop_lock(mainloop_);
    // The stream may have died or a stop may have begun while the lock was released, so both are
    // tested again. PulseAudio copies the block because no free callback is given, which lets the
    // buffer be reused.
    if (play_.running && !StreamDead(play_.stream) &&
        pa_stream_write(play_.stream, block, block_bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0)
      LOG(LS_WARNING) << "AudioDevicePulseLinux: write failed";
  }
}

// Body of the recording thread. Fragments from the server can have any length, so samples gather
// in pending and leave in whole blocks. With blocks of 960 samples, 700 waiting plus 500 new make
// 1200: one block is delivered and 240 stay for the next round.
void AudioDevicePulseLinux::CaptureLoop() {
  SetCurrentThreadName("pulse_capture");
  const size_t channels = record_.channels;
  const size_t block_samples = kFramesPer10Ms * channels;
  std::vector<int16_t> pending;
  // Room for eight blocks, so that ordinary fragments do not cause a reallocation.
  pending.reserve(block_samples * 8);
  std::vector<int16_t> block(block_samples);
  MainloopLock loop_lock(mainloop_);
  bool reported = false;
  while (record_.running) {
    if (StreamDead(record_.stream) || !ContextReady()) {
      if (!reported) {
        LOG(LS_WARNING) << "AudioDevicePulseLinux: recording device lost";
        ReportError(AudioDeviceObserver::kRecordingError);
        reported = true;
      }
      pa_threaded_mainloop_wait(mainloop_);
      continue;
    }
    const void* data = nullptr;
    size_t bytes = 0;
    // Peeking does not remove the fragment. With zero bytes there is nothing to drop, so the
    // thread just waits.
    if (pa_stream_readable_size(record_.stream) == 0 ||
        pa_stream_peek(record_.stream, &data, &bytes) < 0 || bytes == 0) {
      pa_threaded_mainloop_wait(mainloop_);
      continue;
    }
    // A hole (no data but a length) is dropped; a partial sample never occurs for S16.
    if (data) {
      const int16_t* samples = static_cast<const int16_t*>(data);
      pending.insert(pending.end(), samples, samples + bytes / sizeof(int16_t));
    }
    // Releases the fragment and ends the life of data, which is why the samples were copied first.
    // Doing it before delivery also keeps the server's memory from being held during the callback.
    pa_stream_drop(record_.stream);
    size_t offset = 0;
    while (pending.size() - offset >= block_samples) {
      // A separate copy gives the receiver a buffer of exactly one block.
      memcpy(block.data(), pending.data() + offset, block_samples * sizeof(int16_t));
      offset += block_samples;
      pa_threaded_mainloop_unlock(mainloop_);
      DeliverRecordedData(block.data(), kFramesPer10Ms, channels, kSampleRate, 0, 0);
      pa_threaded_mainloop_lock(mainloop_);
    }
    // Removes the delivered samples in one go, so the remainder is moved once per fragment and not
    // once per block.
    pending.erase(pending.begin(), pending.begin() + offset);
  }
}

// Volumes and mute act on the selected device, or the server's default.

std::string AudioDevicePulseLinux::DeviceOf(bool playout) const {
  const Side& side = playout ? play_ : record_;
  if (!side.device.empty())
    return side.device;
  // Names the server resolves to its current default. Streams use a null name for the same
  // purpose, but the lookups here need a string.
  return playout ? "@DEFAULT_SINK@" : "@DEFAULT_SOURCE@";
}

// Reads volume and mute in one query; a null output is skipped, so passing two nulls just tests
// whether the device answers. The caller holds lock_, and this method takes the loop's lock
// itself. Outputs are untouched on failure.
bool AudioDevicePulseLinux::ReadDevice(bool playout, uint32_t* volume, bool* muted) const {
  if (!mainloop_)
    return false;
  MainloopLock loop_lock(mainloop_);
  if (!ContextReady())
    return false;
  VolumeQuery query;
  query.loop = mainloop_;
  std::string device = DeviceOf(playout);
  pa_operation* op =
      playout ? pa_context_get_sink_info_by_name(context_, device.c_str(), OnSinkVolume, &query)
              : pa_context_get_source_info_by_name(context_, device.c_str(), OnSourceVolume,
                                                   &query);
  if (!WaitOperation(op) || !query.found)
    return false;
  // Channels may differ, so one average is returned: 65536 on the left and 32768 on the right give
  // 49152.
  if (volume)
    *volume = pa_cvolume_avg(&query.volume);
  if (muted)
    *muted = query.muted;
  return true;
}

// Needs two round trips: the first learns how many channels the device has, the second sets them.
// The loop's lock is held throughout except while waiting.
bool AudioDevicePulseLinux::WriteVolume(bool playout, uint32_t volume) {
  if (!mainloop_)
    return false;
  MainloopLock loop_lock(mainloop_);
  if (!ContextReady())
    return false;
  VolumeQuery query;
  query.loop = mainloop_;
  std::string device = DeviceOf(playout);
  pa_operation* op =
      playout ? pa_context_get_sink_info_by_name(context_, device.c_str(), OnSinkVolume, &query)
              : pa_context_get_source_info_by_name(context_, device.c_str(), OnSourceVolume,
                                                   &query);
  if (!WaitOperation(op) || !query.found)
    return false;
  // Gives each channel the same value, so an existing left-right balance is lost. The channel
  // count has to match the device.
  pa_cvolume_set(&query.volume, query.volume.channels, static_cast<pa_volume_t>(volume));
  op = playout ? pa_context_set_sink_volume_by_name(context_, device.c_str(), &query.volume,
                                                    OnSuccess, mainloop_)
               : pa_context_set_source_volume_by_name(context_, device.c_str(), &query.volume,
                                                      OnSuccess, mainloop_);
  return WaitOperation(op);
}

// One request is enough here, as mute is a single flag per device and needs no channel count.
bool AudioDevicePulseLinux::WriteMute(bool playout, bool mute) {
  if (!mainloop_)
    return false;
  MainloopLock loop_lock(mainloop_);
  if (!ContextReady())
    return false;
  std::string device = DeviceOf(playout);
  pa_operation* op =
      playout ? pa_context_set_sink_mute_by_name(context_, device.c_str(), mute, OnSuccess,
                                                 mainloop_)
              : pa_context_set_source_mute_by_name(context_, device.c_str(), mute, OnSuccess,
                                                   mainloop_);
  return WaitOperation(op);
}

// Available means the device answered a trial read; a failed read gives false with a return value
// of 0.
int32_t AudioDevicePulseLinux::SpeakerVolumeIsAvailable(bool* available) {
  rtc::CritScope lock(&lock_);
  return SetBool(available, ReadDevice(true, nullptr, nullptr));
}

int32_t AudioDevicePulseLinux::SetSpeakerVolume(uint32_t volume) {
  rtc::CritScope lock(&lock_);
  // PA_VOLUME_NORM, 65536, is full volume without amplification. PulseAudio accepts more, but
  // 65537 is refused here to match MaxSpeakerVolume.
  if (volume > PA_VOLUME_NORM)
    return -1;
  return WriteVolume(true, volume) ? 0 : -1;
}

int32_t AudioDevicePulseLinux::SpeakerVolume(uint32_t* volume) const {
  rtc::CritScope lock(&lock_);
  return volume && ReadDevice(true, volume, nullptr) ? 0 : -1;
}

// A fixed range in PulseAudio's own units, so the server is not asked. Initialized takes lock_
// itself.
int32_t AudioDevicePulseLinux::MaxSpeakerVolume(uint32_t* maxVolume) const {
  if (!maxVolume || !Initialized())
    return -1;
  *maxVolume = PA_VOLUME_NORM;
  return 0;
}

int32_t AudioDevicePulseLinux::MinSpeakerVolume(uint32_t* minVolume) const {
  if (!minVolume || !Initialized())
    return -1;
  *minVolume = PA_VOLUME_MUTED;
  return 0;
}

int32_t AudioDevicePulseLinux::SpeakerVolumeStepSize(uint16_t* stepSize) const {
  if (!stepSize)
    return -1;
  *stepSize = 1;
  return 0;
}

int32_t AudioDevicePulseLinux::MicrophoneVolumeIsAvailable(bool* available) {
  rtc::CritScope lock(&lock_);
  return SetBool(available, ReadDevice(false, nullptr, nullptr));
}

int32_t AudioDevicePulseLinux::SetMicrophoneVolume(uint32_t volume) {
  rtc::CritScope lock(&lock_);
  if (volume > PA_VOLUME_NORM)
    return -1;
  return WriteVolume(false, volume) ? 0 : -1;
}

int32_t AudioDevicePulseLinux::MicrophoneVolume(uint32_t* volume) const {
  rtc::CritScope lock(&lock_);
  return volume && ReadDevice(false, volume, nullptr) ? 0 : -1;
}

// Sinks and sources share one volume scale, so the speaker's limits apply here too.
int32_t AudioDevicePulseLinux::MaxMicrophoneVolume(uint32_t* maxVolume) const {
  return MaxSpeakerVolume(maxVolume);
}

int32_t AudioDevicePulseLinux::MinMicrophoneVolume(uint32_t* minVolume) const {
  return MinSpeakerVolume(minVolume);
}

int32_t AudioDevicePulseLinux::MicrophoneVolumeStepSize(uint16_t* stepSize) const {
  return SpeakerVolumeStepSize(stepSize);
}

// Mute comes with the same device information as the volume, so one test answers for both.
int32_t AudioDevicePulseLinux::SpeakerMuteIsAvailable(bool* available) {
  return SpeakerVolumeIsAvailable(available);
}

int32_t AudioDevicePulseLinux::SetSpeakerMute(bool enable) {
  rtc::CritScope lock(&lock_);
  return WriteMute(true, enable) ? 0 : -1;
}

int32_t AudioDevicePulseLinux::SpeakerMute(bool* enabled) const {
  rtc::CritScope lock(&lock_);
  return enabled && ReadDevice(true, nullptr, enabled) ? 0 : -1;
}

int32_t AudioDevicePulseLinux::MicrophoneMuteIsAvailable(bool* available) {
  return MicrophoneVolumeIsAvailable(available);
}

int32_t AudioDevicePulseLinux::SetMicrophoneMute(bool enable) {
  rtc::CritScope lock(&lock_);
  return WriteMute(false, enable) ? 0 : -1;
}

int32_t AudioDevicePulseLinux::MicrophoneMute(bool* enabled) const {
  rtc::CritScope lock(&lock_);
  return enabled && ReadDevice(false, nullptr, enabled) ? 0 : -1;
}

int32_t AudioDevicePulseLinux::StereoPlayoutIsAvailable(bool* available) const {
  return SetBool(available, true);
}

// Refused while playing, because the open stream and RenderLoop have already fixed their channel
// count. It may be changed after InitPlayout, since StartSide reads it when opening the stream.
int32_t AudioDevicePulseLinux::SetStereoPlayout(bool enable) {
  rtc::CritScope lock(&lock_);
  if (play_.started)
    return -1;
  play_.channels = enable ? 2 : 1;
  return 0;
}

int32_t AudioDevicePulseLinux::StereoPlayout(bool* enabled) const {
  rtc::CritScope lock(&lock_);
  return SetBool(enabled, play_.channels == 2);
}

int32_t AudioDevicePulseLinux::StereoRecordingIsAvailable(bool* available) const {
  return SetBool(available, true);
}

// Follows the same rule as playout: the count is read when StartSide opens the stream.
int32_t AudioDevicePulseLinux::SetStereoRecording(bool enable) {
  rtc::CritScope lock(&lock_);
  if (record_.started)
    return -1;
  record_.channels = enable ? 2 : 1;
  return 0;
}

int32_t AudioDevicePulseLinux::StereoRecording(bool* enabled) const {
  rtc::CritScope lock(&lock_);
  return SetBool(enabled, record_.channels == 2);
}

// The rate is fixed for both directions, with the server converting to whatever the hardware runs
// at.
int32_t AudioDevicePulseLinux::RecordingSampleRate(uint32_t* samplesPerSec) const {
  if (!samplesPerSec)
    return -1;
  *samplesPerSec = kSampleRate;
  return 0;
}

int32_t AudioDevicePulseLinux::PlayoutSampleRate(uint32_t* samplesPerSec) const {
  return RecordingSampleRate(samplesPerSec);
}

// Describes the blocks exchanged with the transport, not the hardware's own format. The buffer is
// exactly 10 ms, and the channel count follows the latest SetStereoPlayout.
int AudioDevicePulseLinux::GetPlayoutAudioParameters(AudioParameters* params) const {
  if (!params)
    return -1;
  rtc::CritScope lock(&lock_);
  params->reset(kSampleRate, play_.channels, kFramesPer10Ms);
  return 0;
}

int AudioDevicePulseLinux::GetRecordAudioParameters(AudioParameters* params) const {
  if (!params)
    return -1;
  rtc::CritScope lock(&lock_);
  params->reset(kSampleRate, record_.channels, kFramesPer10Ms);
  return 0;
}

}  // namespace webrtc
