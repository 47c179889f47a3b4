/*
 * Plays the part of a sound card using files: one raw file is read as the microphone and another
 * receives the playout. A single thread serves both directions, started by the first one to start
 * and joined when the last one stops. Each direction must be initialized before every start,
 * because stopping clears that state. Control calls serialize on lock_ and then take io_mutex_ to
 * change what the thread sees; the thread itself takes only io_mutex_, which is why it can be
 * joined with lock_ held.
 */
#include "webrtc/modules/audio_device/dummy/file_audio_device.h"

#include <string.h>

#include <chrono>

#include "webrtc/base/logging.h"
#include "webrtc/modules/audio_device/audio_device_util.h"

namespace webrtc {

namespace {

const char kInputName[] = "File input";
const char kInputId[] = "file-input";
const char kOutputName[] = "File output";
const char kOutputId[] = "file-output";

// Runs step every 10 ms of wall time until running is cleared; a late tick is not made up
// by a burst, so a stalled thread does not flood the transport afterwards.
template <class Step>
void Paced(const std::atomic<bool>& running, Step step) {
  using Clock = std::chrono::steady_clock;
  const auto period = std::chrono::milliseconds(10);
  auto next = Clock::now();
  while (running) {
    step();
    next += period;
    auto now = Clock::now();
    // In milliseconds: due at 100 and now 105, the schedule stands and the next tick follows at
    // once. Due at 100 and now 125, the schedule restarts from 125 and the missed ticks are
    // dropped.
    if (next < now - period)
      next = now;
    std::this_thread::sleep_until(next);
  }
}

}  // namespace

FileAudioDevice::FileAudioDevice(int32_t id, const std::string& input_path,
                                 const std::string& output_path)
    : AudioDeviceModuleBase(id, kDummyAudio), input_path_(input_path),
      output_path_(output_path) {}

// The thread uses this object's members, and destroying a std::thread that is still joinable ends
// the process, so it has to be joined first.
FileAudioDevice::~FileAudioDevice() { Terminate(); }

int32_t FileAudioDevice::Init() {
  rtc::CritScope lock(&lock_);
  initialized_ = true;
  return 0;
}

// Both directions stop before the flag drops. Repeating the call is harmless, as stopping an idle
// direction closes and joins nothing.
int32_t FileAudioDevice::Terminate() {
  StopRecording();
  StopPlayout();
  rtc::CritScope lock(&lock_);
  initialized_ = false;
  return 0;
}

bool FileAudioDevice::Initialized() const { return initialized_; }

int32_t FileAudioDevice::PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                           char guid[kAdmMaxGuidSize]) {
  // There is one device, so only index 0 exists. The name buffer is required and the guid is
  // optional.
  if (index != 0 || !name)
    return -1;
  CopyDeviceText(name, kAdmMaxDeviceNameSize, kOutputName);
  if (guid)
    CopyDeviceText(guid, kAdmMaxGuidSize, kOutputId);
  return 0;
}

int32_t FileAudioDevice::RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                             char guid[kAdmMaxGuidSize]) {
  if (index != 0 || !name)
    return -1;
  CopyDeviceText(name, kAdmMaxDeviceNameSize, kInputName);
  if (guid)
    CopyDeviceText(guid, kAdmMaxGuidSize, kInputId);
  return 0;
}

int32_t FileAudioDevice::SetPlayoutDevice(uint16_t index) {
  rtc::CritScope lock(&lock_);
  // Selecting changes nothing; it only confirms index 0, and is refused while playing.
  return index == 0 && !playing_ ? 0 : -1;
}

int32_t FileAudioDevice::SetRecordingDevice(uint16_t index) {
  rtc::CritScope lock(&lock_);
  return index == 0 && !recording_ ? 0 : -1;
}

int32_t FileAudioDevice::PlayoutIsAvailable(bool* available) {
  if (!available)
    return -1;
  *available = true;
  return 0;
}

int32_t FileAudioDevice::RecordingIsAvailable(bool* available) {
  if (!available)
    return -1;
  *available = true;
  return 0;
}

int32_t FileAudioDevice::InitPlayout() {
  rtc::CritScope lock(&lock_);
  if (playing_)
    return -1;
  play_initialized_ = true;
  return 0;
}

bool FileAudioDevice::PlayoutIsInitialized() const { return play_initialized_; }

int32_t FileAudioDevice::InitRecording() {
  rtc::CritScope lock(&lock_);
  if (recording_)
    return -1;
  record_initialized_ = true;
  return 0;
}

bool FileAudioDevice::RecordingIsInitialized() const { return record_initialized_; }

int32_t FileAudioDevice::StartPlayout() {
  rtc::CritScope lock(&lock_);
  if (playing_)
    return 0;
  // Checked after playing_, so a repeated start succeeds while a start without InitPlayout fails.
  if (!play_initialized_)
    return -1;
  FILE* output = nullptr;
  // An empty path means playout is still pulled from the transport but not stored. Opening before
  // any state changes leaves the device stopped on failure.
  if (!output_path_.empty()) {
    output = fopen(output_path_.c_str(), "wb");
    if (!output) {
      LOG_ERRNO(LS_ERROR) << "FileAudioDevice: cannot open " << output_path_;
      return -1;
    }
  }
  {
    // File and flag change together, so a tick never sees playing_ set without its file.
    std::lock_guard<std::mutex> io(io_mutex_);
    output_ = output;
    playing_ = true;
  }
  // Must follow the flag, so that the thread's first tick already has work.
  RunThreadLocked();
  return 0;
}

int32_t FileAudioDevice::StopPlayout() {
  rtc::CritScope lock(&lock_);
  play_initialized_ = false;
  FILE* output = nullptr;
  {
    std::lock_guard<std::mutex> io(io_mutex_);  // waits out a tick in progress
    playing_ = false;
    // Once swapped out, the file is out of the thread's reach and can be closed without holding up
    // a tick.
    std::swap(output, output_);
  }
  StopThreadIfIdleLocked();
  if (output && fclose(output) != 0)
    LOG(LS_ERROR) << "FileAudioDevice: closing " << output_path_ << " failed";
  return 0;
}

bool FileAudioDevice::Playing() const { return playing_; }

int32_t FileAudioDevice::StartRecording() {
  rtc::CritScope lock(&lock_);
  if (recording_)
    return 0;
  if (!record_initialized_)
    return -1;
  FILE* input = nullptr;
  // Without a path, recording still runs and delivers silence.
  if (!input_path_.empty()) {
    input = fopen(input_path_.c_str(), "rb");
    if (!input) {
      LOG_ERRNO(LS_ERROR) << "FileAudioDevice: cannot open " << input_path_;
      return -1;
    }
  }
  {
    std::lock_guard<std::mutex> io(io_mutex_);
    input_ = input;
    recording_ = true;
  }
  RunThreadLocked();
  return 0;
}

int32_t FileAudioDevice::StopRecording() {
  rtc::CritScope lock(&lock_);
  // Cleared even if nothing was recording, so InitRecording is needed before the next start.
  record_initialized_ = false;
  FILE* input = nullptr;
  {
    std::lock_guard<std::mutex> io(io_mutex_);  // waits out a tick in progress
    recording_ = false;
    std::swap(input, input_);
  }
  StopThreadIfIdleLocked();
  if (input)
    fclose(input);
  return 0;
}

bool FileAudioDevice::Recording() const { return recording_; }

int32_t FileAudioDevice::RecordingSampleRate(uint32_t* samplesPerSec) const {
  if (!samplesPerSec)
    return -1;
  *samplesPerSec = kSampleRate;
  return 0;
}

int32_t FileAudioDevice::PlayoutSampleRate(uint32_t* samplesPerSec) const {
  // Both directions run at the same fixed rate.
  return RecordingSampleRate(samplesPerSec);
}

int FileAudioDevice::GetPlayoutAudioParameters(AudioParameters* params) const {
  if (!params)
    return -1;
  // The 1 is the channel count: file audio is mono.
  params->reset(kSampleRate, 1, kSamplesPer10Ms);
  return 0;
}

int FileAudioDevice::GetRecordAudioParameters(AudioParameters* params) const {
  return GetPlayoutAudioParameters(params);
}

void FileAudioDevice::RunThreadLocked() {
  // The other direction may already have started the thread, which then serves both.
  if (running_)
    return;
  // Set before the thread exists, or its loop could see false and end at once.
  running_ = true;
  thread_ = std::thread(&FileAudioDevice::DeviceLoop, this);
}

// The device thread takes no lock_, so joining it here cannot wait on this call's own lock.
void FileAudioDevice::StopThreadIfIdleLocked() {
  // Callers clear their own flag first; the thread stays while the other direction still needs it.
  if (recording_ || playing_ || !running_)
    return;
  running_ = false;
  // Waits until the thread wakes from its current sleep and sees the cleared flag.
  thread_.join();
}

void FileAudioDevice::DeviceLoop() {
  SetCurrentThreadName("file_audio");
  Paced(running_, [this] { Tick(); });
}

// Runs the transport with io_mutex_ held, so a transport callback must not start or stop this
// device. Capture goes first, and playout then reuses the same block.
void FileAudioDevice::Tick() {
  int16_t block[kSamplesPer10Ms];
  std::lock_guard<std::mutex> io(io_mutex_);
  if (recording_) {
    // fread returns whole samples, so a short read leaves the rest of the block to be zeroed;
    // without a file the count is 0 and the whole block is silence.
    size_t got = input_ ? fread(block, sizeof(int16_t), kSamplesPer10Ms, input_) : 0;
    // Past the end of the file the microphone is silent.
    memset(block + got, 0, (kSamplesPer10Ms - got) * sizeof(int16_t));
    DeliverRecordedData(block, kSamplesPer10Ms, 1, kSampleRate, 0, 0);
  }
  if (playing_) {
    RequestPlayoutData(block, kSamplesPer10Ms, 1, kSampleRate);
    if (output_ && fwrite(block, sizeof(int16_t), kSamplesPer10Ms, output_) != kSamplesPer10Ms) {
      LOG(LS_ERROR) << "FileAudioDevice: write to " << output_path_ << " failed";
      // Playout carries on after a failed write; the observer hears of it from the next Process.
      ReportError(AudioDeviceObserver::kPlayoutError);
    }
  }
}

}  // namespace webrtc
