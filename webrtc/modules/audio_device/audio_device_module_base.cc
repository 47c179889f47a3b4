/*
 * Carries audio between a platform's device threads and the registered transport, and writes raw
 * copies of both directions on the way. Captured blocks go to the input file and then the
 * transport; playout blocks are filled by the transport, padded with silence where needed, and
 * then go to the output file. Errors take a separate route: ReportError sets a flag on the thread
 * that failed, and Process later passes it to the observer. The remaining methods are default
 * answers that a platform overrides for what it supports.
 */
#include "webrtc/modules/audio_device/audio_device_module_base.h"

#include <string.h>

#include <chrono>

#include "webrtc/base/logging.h"

namespace webrtc {

namespace {

// Shortest wait between two Process runs that TimeUntilNextProcess asks for.
const int64_t kProcessIntervalMs = 100;

// The steady clock does not jump when the system time is set, so the intervals stay right.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Writes one block to a raw PCM file; a short write closes the file rather than leaving a
// recording with a hole in it.
void WriteRaw(FILE** file, const int16_t* samples, size_t count, const char* what) {
  // A null file means no recording is active, which lets the audio paths call this for every block
  // without checking first.
  if (!*file || !samples)
    return;
  if (fwrite(samples, sizeof(int16_t), count, *file) != count) {
    LOG(LS_ERROR) << what << ": write failed, recording stopped";
    // Clearing the pointer after the close makes later blocks skip the write, and a later stop
    // finds nothing to close.
    fclose(*file);
    *file = nullptr;
  }
}

// Callers hold callback_lock_, since an audio thread may be writing to the file that is replaced
// here.
int32_t OpenRaw(FILE** file, const char* path) {
  // strnlen reaching the full size means the name has no terminator within the buffer, so it is
  // refused before fopen could read past it.
  if (!path || !path[0] || strnlen(path, kAdmMaxFileNameSize) == kAdmMaxFileNameSize)
    return -1;
  // The new file is opened before the old one is closed, so a failed open leaves a running
  // recording as it was.
  FILE* opened = fopen(path, "wb");
  if (!opened) {
    LOG_ERRNO(LS_ERROR) << "cannot open " << path;
    return -1;
  }
  if (*file)
    fclose(*file);
  *file = opened;
  return 0;
}

}  // namespace

// Starting the timer at construction puts the first Process one full interval later.
AudioDeviceModuleBase::AudioDeviceModuleBase(int32_t id, AudioLayer layer)
    : id_(id), layer_(layer), last_process_ms_(NowMs()) {}

AudioDeviceModuleBase::~AudioDeviceModuleBase() {
  // Recordings still running are closed here, so they need no stop call first.
  rtc::CritScope lock(&callback_lock_);
  CloseFile(&raw_input_);
  CloseFile(&raw_output_);
}

// Does nothing for a null file, so repeated stops are harmless. The pointer is cleared even when
// fclose fails, because the stream may not be used after that call. Callers hold callback_lock_.
void AudioDeviceModuleBase::CloseFile(FILE** file) {
  if (*file) {
    if (fclose(*file) != 0)
      LOG(LS_ERROR) << "raw recording: close failed";
    *file = nullptr;
  }
}

int64_t AudioDeviceModuleBase::TimeUntilNextProcess() {
  // With 30 ms gone since the last run this gives 70; with 130 ms gone it is -30, returned as 0
  // for "run now".
  int64_t left = kProcessIntervalMs - (NowMs() - last_process_ms_);
  return left > 0 ? left : 0;
}

int32_t AudioDeviceModuleBase::Process() {
  last_process_ms_ = NowMs();
  // exchange reads and clears in one step, so an error raised meanwhile is kept for the next run.
  // Several errors of one kind between two runs reach the observer as one.
  bool record_error = record_error_.exchange(false);
  bool play_error = play_error_.exchange(false);
  if (!record_error && !play_error)
    return 0;
  // Held during the calls, so once RegisterEventObserver returns, the previous observer is no
  // longer in use. Flags already taken are dropped when no observer is registered.
  rtc::CritScope lock(&observer_lock_);
  if (observer_) {
    if (play_error)
      observer_->OnErrorIsReported(AudioDeviceObserver::kPlayoutError);
    if (record_error)
      observer_->OnErrorIsReported(AudioDeviceObserver::kRecordingError);
  }
  return 0;
}

// Takes no lock, so the audio threads can call it at any point. A code other than kPlayoutError
// counts as a recording error.
void AudioDeviceModuleBase::ReportError(AudioDeviceObserver::ErrorCode error) {
  if (error == AudioDeviceObserver::kPlayoutError)
    play_error_ = true;
  else
    record_error_ = true;
}

uint32_t AudioDeviceModuleBase::DeliverRecordedData(const int16_t* samples,
                                                    size_t samples_per_channel, size_t channels,
                                                    uint32_t sample_rate, uint32_t delay_ms,
                                                    uint32_t current_level) {
  // Capture and render share this lock, so the transport never runs for both at once, and a slow
  // callback in one direction delays the other.
  rtc::CritScope lock(&callback_lock_);
  // Written ahead of the transport call, so the file fills even when no transport is registered.
  WriteRaw(&raw_input_, samples, samples_per_channel * channels, "raw input recording");
  // Preset to the current level, which is what the platform gets back without a transport.
  uint32_t new_level = current_level;
  if (transport_) {
    // 2 * channels is the size in bytes of one 16-bit sample across all channels: 2 for mono, 4
    // for stereo.
    transport_->RecordedDataIsAvailable(samples, samples_per_channel, 2 * channels, channels,
                                        sample_rate, delay_ms, 0, current_level, false,
                                        new_level);
  }
  return new_level;
}

void AudioDeviceModuleBase::RequestPlayoutData(int16_t* samples, size_t samples_per_channel,
                                               size_t channels, uint32_t sample_rate) {
  // Total over all channels: 480 samples per channel in stereo make 960.
  const size_t count = samples_per_channel * channels;
  rtc::CritScope lock(&callback_lock_);
  bool filled = false;
  if (transport_) {
    size_t delivered = 0;
    // The transport call needs somewhere to put these two times; nothing here reads them
    // afterwards.
    int64_t elapsed_ms = -1;
    int64_t ntp_ms = -1;
    // Only a return of 0 counts as filled; any other result discards what the transport wrote.
    filled = transport_->NeedMorePlayData(samples_per_channel, 2 * channels, channels,
                                          sample_rate, samples, delivered, &elapsed_ms,
                                          &ntp_ms) == 0;
    // A transport that delivers less leaves the rest silent rather than stale.
    if (filled && delivered < samples_per_channel)
      memset(samples + delivered * channels, 0,
             (samples_per_channel - delivered) * channels * sizeof(int16_t));
  }
  // One branch covers both a missing transport and a failed one, so the device never plays what
  // the buffer held before.
  if (!filled)
    memset(samples, 0, count * sizeof(int16_t));
  // Comes after the silence is filled in, so the file holds exactly what the device is given.
  WriteRaw(&raw_output_, samples, count, "raw output recording");
}

int32_t AudioDeviceModuleBase::ActiveAudioLayer(AudioLayer* audioLayer) const {
  if (!audioLayer)
    return -1;
  *audioLayer = layer_;
  return 0;
}

int32_t AudioDeviceModuleBase::RegisterEventObserver(AudioDeviceObserver* eventCallback) {
  // A lock of its own keeps a slow observer from holding up the audio threads.
  rtc::CritScope lock(&observer_lock_);
  observer_ = eventCallback;
  return 0;
}

int32_t AudioDeviceModuleBase::RegisterAudioCallback(AudioTransport* audioCallback) {
  // Waits for a callback in progress, so the caller may destroy the old transport once this
  // returns. The pointer is not owned.
  rtc::CritScope lock(&callback_lock_);
  transport_ = audioCallback;
  return 0;
}

// Calling this during a recording switches to the new file. The output is bare samples without a
// header, so a reader must know the rate and channel count.
int32_t AudioDeviceModuleBase::StartRawOutputFileRecording(
    const char pcmFileNameUTF8[kAdmMaxFileNameSize]) {
  rtc::CritScope lock(&callback_lock_);
  return OpenRaw(&raw_output_, pcmFileNameUTF8);
}

int32_t AudioDeviceModuleBase::StopRawOutputFileRecording() {
  rtc::CritScope lock(&callback_lock_);
  CloseFile(&raw_output_);
  return 0;
}

int32_t AudioDeviceModuleBase::StartRawInputFileRecording(
    const char pcmFileNameUTF8[kAdmMaxFileNameSize]) {
  rtc::CritScope lock(&callback_lock_);
  return OpenRaw(&raw_input_, pcmFileNameUTF8);
}

int32_t AudioDeviceModuleBase::StopRawInputFileRecording() {
  rtc::CritScope lock(&callback_lock_);
  CloseFile(&raw_input_);
  return 0;
}

// Everything below is what a platform without the feature answers.

int32_t AudioDeviceModuleBase::SetPlayoutDevice(WindowsDeviceType) { return -1; }
int32_t AudioDeviceModuleBase::SetRecordingDevice(WindowsDeviceType) { return -1; }

// Only stores the flag that AGC() reads back; no gain is applied here.
int32_t AudioDeviceModuleBase::SetAGC(bool enable) {
  agc_ = enable;
  return 0;
}

int32_t AudioDeviceModuleBase::SetWaveOutVolume(uint16_t, uint16_t) { return -1; }
int32_t AudioDeviceModuleBase::WaveOutVolume(uint16_t*, uint16_t*) const { return -1; }

// Speaker and microphone have no setup step of their own here: they count as ready whenever the
// platform module is initialized, and these calls fail before that.
int32_t AudioDeviceModuleBase::InitSpeaker() { return Initialized() ? 0 : -1; }
bool AudioDeviceModuleBase::SpeakerIsInitialized() const { return Initialized(); }
int32_t AudioDeviceModuleBase::InitMicrophone() { return Initialized() ? 0 : -1; }
bool AudioDeviceModuleBase::MicrophoneIsInitialized() const { return Initialized(); }

// Availability queries succeed and answer false, while the matching setters and getters fail with
// -1.
int32_t AudioDeviceModuleBase::SpeakerVolumeIsAvailable(bool* available) {
  if (!available)
    return -1;
  *available = false;
  return 0;
}
int32_t AudioDeviceModuleBase::SetSpeakerVolume(uint32_t) { return -1; }
int32_t AudioDeviceModuleBase::SpeakerVolume(uint32_t*) const { return -1; }
int32_t AudioDeviceModuleBase::MaxSpeakerVolume(uint32_t*) const { return -1; }
int32_t AudioDeviceModuleBase::MinSpeakerVolume(uint32_t*) const { return -1; }
int32_t AudioDeviceModuleBase::SpeakerVolumeStepSize(uint16_t*) const { return -1; }

int32_t AudioDeviceModuleBase::MicrophoneVolumeIsAvailable(bool* available) {
  if (!available)
    return -1;
  *available = false;
  return 0;
}
int32_t AudioDeviceModuleBase::SetMicrophoneVolume(uint32_t) { return -1; }
int32_t AudioDeviceModuleBase::MicrophoneVolume(uint32_t*) const { return -1; }
int32_t AudioDeviceModuleBase::MaxMicrophoneVolume(uint32_t*) const { return -1; }
int32_t AudioDeviceModuleBase::MinMicrophoneVolume(uint32_t*) const { return -1; }
int32_t AudioDeviceModuleBase::MicrophoneVolumeStepSize(uint16_t*) const { return -1; }

int32_t AudioDeviceModuleBase::SpeakerMuteIsAvailable(bool* available) {
  if (!available)
    return -1;
  *available = false;
  return 0;
}
int32_t AudioDeviceModuleBase::SetSpeakerMute(bool) { return -1; }
int32_t AudioDeviceModuleBase::SpeakerMute(bool*) const { return -1; }

int32_t AudioDeviceModuleBase::MicrophoneMuteIsAvailable(bool* available) {
  if (!available)
    return -1;
  *available = false;
  return 0;
}
int32_t AudioDeviceModuleBase::SetMicrophoneMute(bool) { return -1; }
int32_t AudioDeviceModuleBase::MicrophoneMute(bool*) const { return -1; }

int32_t AudioDeviceModuleBase::MicrophoneBoostIsAvailable(bool* available) {
  if (!available)
    return -1;
  *available = false;
  return 0;
}
int32_t AudioDeviceModuleBase::SetMicrophoneBoost(bool) { return -1; }
int32_t AudioDeviceModuleBase::MicrophoneBoost(bool*) const { return -1; }

int32_t AudioDeviceModuleBase::StereoPlayoutIsAvailable(bool* available) const {
  if (!available)
    return -1;
  *available = false;
  return 0;
}
// Mono is the default mode, so turning stereo off succeeds as already done and only turning it on
// is refused.
int32_t AudioDeviceModuleBase::SetStereoPlayout(bool enable) { return enable ? -1 : 0; }
int32_t AudioDeviceModuleBase::StereoPlayout(bool* enabled) const {
  if (!enabled)
    return -1;
  *enabled = false;
  return 0;
}
int32_t AudioDeviceModuleBase::StereoRecordingIsAvailable(bool* available) const {
  if (!available)
    return -1;
  *available = false;
  return 0;
}
int32_t AudioDeviceModuleBase::SetStereoRecording(bool enable) { return enable ? -1 : 0; }
int32_t AudioDeviceModuleBase::StereoRecording(bool* enabled) const {
  if (!enabled)
    return -1;
  *enabled = false;
  return 0;
}
int32_t AudioDeviceModuleBase::SetRecordingChannel(const ChannelType) { return -1; }
int32_t AudioDeviceModuleBase::RecordingChannel(ChannelType*) const { return -1; }

int32_t AudioDeviceModuleBase::SetPlayoutBuffer(const BufferType, uint16_t) { return -1; }
int32_t AudioDeviceModuleBase::PlayoutBuffer(BufferType*, uint16_t*) const { return -1; }
// Reports a delay of 0 as a success, not as unsupported; a platform that knows its latency has to
// override this.
int32_t AudioDeviceModuleBase::PlayoutDelay(uint16_t* delayMS) const {
  if (!delayMS)
    return -1;
  *delayMS = 0;
  return 0;
}
int32_t AudioDeviceModuleBase::RecordingDelay(uint16_t* delayMS) const {
  if (!delayMS)
    return -1;
  *delayMS = 0;
  return 0;
}
int32_t AudioDeviceModuleBase::CPULoad(uint16_t*) const { return -1; }

// Rates have no default, so a platform with a known rate must override the getters.
int32_t AudioDeviceModuleBase::SetRecordingSampleRate(const uint32_t) { return -1; }
int32_t AudioDeviceModuleBase::RecordingSampleRate(uint32_t*) const { return -1; }
int32_t AudioDeviceModuleBase::SetPlayoutSampleRate(const uint32_t) { return -1; }
int32_t AudioDeviceModuleBase::PlayoutSampleRate(uint32_t*) const { return -1; }

int32_t AudioDeviceModuleBase::ResetAudioDevice() { return -1; }
int32_t AudioDeviceModuleBase::SetLoudspeakerStatus(bool) { return -1; }
int32_t AudioDeviceModuleBase::GetLoudspeakerStatus(bool*) const { return -1; }

int32_t AudioDeviceModuleBase::EnableBuiltInAEC(bool) { return -1; }
int32_t AudioDeviceModuleBase::EnableBuiltInAGC(bool) { return -1; }
int32_t AudioDeviceModuleBase::EnableBuiltInNS(bool) { return -1; }

// Fails without touching the caller's structure.
int AudioDeviceModuleBase::GetPlayoutAudioParameters(AudioParameters*) const { return -1; }
int AudioDeviceModuleBase::GetRecordAudioParameters(AudioParameters*) const { return -1; }

}  // namespace webrtc
