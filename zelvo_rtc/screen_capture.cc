/*
 * Feeds a recorder subclass with video frames and mixed audio blocks. AttachCapture installs a
 * video source, whose frames OnFrame wraps and hands to OnGotFrame. Start opens voice-engine
 * recordings that land in the two AudioStream buffers, from which MixWrite cuts fixed-size blocks
 * for OnGotAudio; InitAudio is another way to fill the same buffers, through device callbacks.
 * SetupVideo and SetAudio only store settings, so they belong before the source is attached and
 * before Start. Stop takes down the video source, then its thread, then the audio.
 */
#include "zelvo_rtc/screen_capture.h"

#include <string.h>

#include <algorithm>

#include "webrtc/base/logging.h"
#include "webrtc/base/thread.h"
#include "webrtc/media/base/screencastid.h"
#include "webrtc/media/base/videocapturer.h"
#include "webrtc/media/base/videoframe.h"
#include "webrtc/video_frame.h"
#include "webrtc/voice_engine/include/voe_base.h"
#include "webrtc/voice_engine/include/voe_file.h"
#include "zelvo_rtc/janus_audio_device_module.h"
#include "zelvo_rtc/janus_device_api.h"
#include "zelvo_rtc/janus_room_api.h"
#include "zelvo_rtc/SrsRtmp.h"
#include "zelvo_rtc/avi_wrapper.h"
#include "zelvo_rtc/janus_screen_capturer.h"
#include "zelvo_rtc/screen_capture_flv.h"

namespace {

// Indexed by the AudioCaptureMode value, so the order must follow the enum.
const char* const kModeNames[] = {"ACM_NONE", "ACM_MIC", "ACM_SPEAKER", "ACM_BOTH"};

int BufferedSamples(AudioStream& stream) { return stream.buffer().unread(); }

}  // namespace

std::string RecordingLogPath(const char* path) {
  if (!path) return std::string();
  if (strncmp(path, "rtmp", 4) == 0) return SrsRtmp::LogUrl(path);
  return path;
}

const char* AudioCaptureModeStr(int mode) {
  if (mode < ACM_NONE || mode > ACM_BOTH) return "";
  return kModeNames[mode];
}

// AudioStream.

AudioStream::AudioStream(int kind) : kind_(kind), buffer_(kBufferSamples) {}

bool AudioStream::Write(const void* data, size_t length) {
  // A WAV stream opens with a RIFF header, which is not sound. It is reported as written but kept
  // out of the buffer.
  if (length == 44 && memcmp(data, "RIFF", 4) == 0) {
    LOG(LS_INFO) << "skip 44 bytes wav header";
    return true;
  }
  const unsigned samples = static_cast<unsigned>(length / 2);
  // Stored before the owner is told, so that the mix it starts can include this block. A block of
  // 960 bytes holds 480 samples and is announced as 48000 Hz.
  unsigned stored = buffer_.WriteBuffer(static_cast<const int16_t*>(data), samples, 1);
  // Every block is 10 ms of mono 16-bit audio, so its rate is its byte count times 50.
  if (ScreenCapture* owner = owner_.load())
    owner->MixWrite(kind_, static_cast<int>(samples), static_cast<int>(length * 50));
  return stored > 0;
}

// ScreenCapture.

ScreenCapture::ScreenCapture(int fps)
    : capture_thread_(new rtc::Thread()), mic_stream_(1), speaker_stream_(2) {
  if (fps < 0) fps = 30;
  memset(&video_codec_, 0, sizeof(video_codec_));
  video_codec_.maxFramerate = static_cast<unsigned char>(fps);
  capture_format_ = cricket::VideoFormat(640, 480, cricket::VideoFormat::FpsToInterval(fps),
                                         cricket::FOURCC_ANY);
}

ScreenCapture::~ScreenCapture() {
  // The derived part is already destroyed here, so only this class's Stop can run. A subclass with
  // more to stop must do that in its own destructor.
  ScreenCapture::Stop();
  audio_module_ = nullptr;
}

ScreenCapture* ScreenCapture::NewInstance(int fps, int flv) {
  if (flv) return new ScreenCaptureFlv(fps, 800000, 8000);
  return new ScreenCaptureAvi(fps, 81920);
}

int ScreenCapture::CaptureFps() const {
  return capture_format_.interval > 0
             ? static_cast<int>(cricket::kNumNanosecsPerSec / capture_format_.interval)
             : 0;
}

bool ScreenCapture::SetupVideo(int fps, int width, int height) {
  LOG(LS_INFO) << "SetupVideo" << ": " << width << "x" << height << "@" << fps;
  capture_format_.width = width;
  capture_format_.height = height;
  // A rate of 0 or less keeps the earlier interval. The format reaches a capturer only through
  // StartCapturing in AttachCapture, so a source that is already running is not changed.
  if (fps > 0) capture_format_.interval = cricket::VideoFormat::FpsToInterval(fps);
  return true;
}

bool ScreenCapture::SetAudio(AudioCaptureMode mode, JanusAudioDeviceModule* module) {
  LOG(LS_INFO) << "SetAudio " << AudioCaptureModeStr(mode) << ", module="
               << static_cast<const void*>(module);
  audio_mode_ = mode;
  audio_module_ = module;
  return true;
}

bool ScreenCapture::SelectScreen(long screen) {
  LOG(LS_INFO) << "SelectScreen" << ": " << screen;
  cricket::ScreencastId id(rtc::DesktopId(0, static_cast<int>(screen)));
  return AttachCapture(new JanusScreenCapturer(id, capture_thread_.get()), true);
}

bool ScreenCapture::SelectWindow(long window, bool crop) {
  cricket::ScreencastId id(rtc::WindowId(static_cast<rtc::WindowT>(window)));
  JanusScreenCapturer* capturer = new JanusScreenCapturer(id, capture_thread_.get());
  capturer->crop_ = crop;
  LOG(LS_INFO) << "SelectWindow" << ": " << window << ", bCrop " << crop;
  return AttachCapture(capturer, true);
}

// Invoke waits until the delete has run on the capture thread, so that thread must not have been
// stopped yet. On that thread itself, or when it was never started, the delete happens directly.
void ScreenCapture::ReleaseCapturer(cricket::VideoCapturer* capturer) {
  rtc::Thread* thread = capture_thread_.get();
  if (thread && capture_thread_running_ && !thread->IsCurrent())
    thread->Invoke<void>([capturer] { delete capturer; });
  else
    delete capturer;
}

bool ScreenCapture::AttachCapture(cricket::VideoCapturer* capturer, bool own) {
  // Attaching the current source again changes only who deletes it. Going through the detach below
  // would delete an owned capturer and then use it.
  if (capturer && capturer == capturer_) {
    LOG(LS_INFO) << "reset own_capture_ " << own_capturer_ << "->" << own;
    own_capturer_ = own;
    return true;
  }
  if (capturer_) {
    LOG(LS_INFO) << "detach old capture " << static_cast<const void*>(capturer_);
    cricket::VideoCapturer* old = capturer_;
    capturer_ = nullptr;
    old->RemoveSink(this);
    if (own_capturer_) ReleaseCapturer(old);
  }
  video_codec_.mode = webrtc::kScreensharing;
  own_capturer_ = own;
  capturer_ = capturer;
  if (!capturer) return true;
  // The flag covers a later attach: if Start reports false because the thread already runs, that
  // does not count as a failure.
  bool started = capture_thread_->Start() || capture_thread_running_;
  capture_thread_running_ = capture_thread_running_ || started;
  LOG(LS_INFO) << "attach capture " << static_cast<const void*>(capturer) << " owner=" << own;
  rtc::VideoSinkWants wants;
  wants.rotation_applied = true;
  // Added before capturing begins, so that the first frames are not missed. If the start then
  // fails, the capturer stays attached and an owned one is deleted at the next detach, so the
  // caller must not delete it.
  capturer->AddOrUpdateSink(this, wants);
  if (capturer->IsRunning()) return started;
  return capturer->StartCapturing(capture_format_) &&
         capturer->capture_state() == cricket::CS_RUNNING;
}

void ScreenCapture::OnFrameCaputre(cricket::VideoCapturer*, const cricket::VideoFrame* frame) {
  if (frame) OnFrame(*frame);
}

void ScreenCapture::OnFrame(const cricket::VideoFrame& frame) {
  // Frame times are in nanoseconds, while RTP video time has 90 ticks per millisecond: 1000 ms
  // gives 90000. The 32-bit value wraps after about 13 hours; capture_ms is passed on in full.
  const int64_t capture_ms = frame.GetTimeStamp() / cricket::kNumNanosecsPerMillisec;
  webrtc::VideoFrame wrapped(frame.video_frame_buffer(), static_cast<uint32_t>(capture_ms * 90),
                             capture_ms, frame.GetVideoRotation());
  if (wrapped.IsZeroSize()) return;
  OnGotFrame(wrapped);
}

void ScreenCapture::OnGotFrame(webrtc::VideoFrame&) {}

// The base drops the block; a subclass overrides this to encode it. MixWrite passes the sample
// rate as the third argument.
void ScreenCapture::OnGotAudio(short*, int, int) {}

// The path is only logged here. The result is 0 even when InitAudio2 finds no voice engine, and
// the recording then has no sound. Audio is opened before running_ is set, so a first block can
// arrive while it is still false.
int ScreenCapture::Start(const char* path) {
  LOG(LS_INFO) << "Start" << ": " << RecordingLogPath(path);
  if (audio_mode_ != ACM_NONE) InitAudio2();
  running_ = true;
  return 0;
}

bool ScreenCapture::Stop() {
  LOG(LS_INFO) << "Stop" << ": ";
  // Detached while the capture thread still runs, because ReleaseCapturer deletes an owned
  // capturer on it. Clearing the flag afterwards lets a later AttachCapture start the thread
  // again. A repeated Stop finds running_ false and leaves the audio alone.
  AttachCapture(nullptr, false);
  capture_thread_->Stop();
  capture_thread_running_ = false;
  if (running_) {
    StopAudio2();
    running_ = false;
  }
  return true;
}

void ScreenCapture::InitAudio2() {
  rtc::Thread* work = zelvo_rtc::JanusDevice::Instance()->work_thread();
  if (work && !work->IsCurrent()) {
    work->Invoke<void>([this] { InitAudio2(); });
    return;
  }
  LOG(LS_INFO) << "InitAudio2" << ": ";
  webrtc::VoiceEngine* engine = zelvo_rtc::JanusDevice::Instance()->getVoiceEngine();
  webrtc::VoEFile* file = engine ? webrtc::VoEFile::GetInterface(engine) : nullptr;
  if (!file) {
    LOG(LS_WARNING) << "unable to find VoiceEngine";
    return;
  }
  mic_stream_.set_owner(nullptr);
  speaker_stream_.set_owner(nullptr);
  // One stream at most gets an owner, so a single device thread calls MixWrite. The owner is set
  // after the recording starts; a block that comes earlier is buffered but triggers no mix.
  switch (audio_mode_) {
    case ACM_MIC:
      file->StartRecordingMicrophone(&mic_stream_, nullptr);
      mic_stream_.set_owner(this);
      break;
    case ACM_SPEAKER:
      file->StartRecordingPlayout(-1, &speaker_stream_, nullptr);
      speaker_stream_.set_owner(this);
      break;
    case ACM_BOTH:
      // The microphone drives the mix; the speaker stream only fills its buffer.
      file->StartRecordingMicrophone(&mic_stream_, nullptr);
      file->StartRecordingPlayout(-1, &speaker_stream_, nullptr);
      mic_stream_.set_owner(this);
      break;
    case ACM_NONE:
      break;
  }
  file->Release();
}

void ScreenCapture::StopAudio2() {
  rtc::Thread* work = zelvo_rtc::JanusDevice::Instance()->work_thread();
  if (work && !work->IsCurrent()) {
    work->Invoke<void>([this] { StopAudio2(); });
    return;
  }
  LOG(LS_INFO) << "StopAudio2" << ": ";
  webrtc::VoiceEngine* engine = zelvo_rtc::JanusDevice::Instance()->getVoiceEngine();
  if (webrtc::VoEFile* file = engine ? webrtc::VoEFile::GetInterface(engine) : nullptr) {
    // Both are stopped whatever audio_mode_ says, so a mode changed since Start leaves neither
    // running.
    file->StopRecordingMicrophone();
    file->StopRecordingPlayout(-1);
    file->Release();
  }
  mic_stream_.set_owner(nullptr);
  speaker_stream_.set_owner(nullptr);
}

// Starts only devices that are not yet running and notes them in stop_mode_, so that StopAudio
// leaves alone what was already in use. With ACM_BOTH and playout already running, only the
// microphone is started and stop_mode_ becomes 1.
void ScreenCapture::InitAudio() {
  if (!audio_module_) return;
  stop_mode_ = 0;
  if (audio_mode_ & ACM_SPEAKER) {
    if (!audio_module_->Playing()) {
      stop_mode_ |= 2;
      audio_module_->SetPlayoutDevice(static_cast<uint16_t>(0));
      audio_module_->InitPlayout();
      audio_module_->StartPlayout();
    }
  }
  if (audio_mode_ & ACM_MIC) {
    if (!audio_module_->Recording()) {
      stop_mode_ |= 1;
      audio_module_->SetRecordingDevice(static_cast<uint16_t>(0));
      audio_module_->InitRecording();
      audio_module_->StartRecording();
    }
  }
  strncpy(audio_codec_.plname, "L16", sizeof(audio_codec_.plname) - 1);
  audio_codec_.channels = 1;
  uint32_t rate = 0;
  audio_module_->RecordingSampleRate(&rate);
  samples_per_frame_ = static_cast<int>(rate / 100);
  LOG(LS_INFO) << "audio capture start with sampleRate " << rate << ", stopMode " << stop_mode_;
  audio_codec_.plfreq = static_cast<int>(rate);
  audio_module_->audio_transport_->AddAudioObserver(this);
}

// Stop does not call this, so a caller of InitAudio must pair the two itself. The module reference
// is dropped at the end, and SetAudio must supply one before InitAudio can work again.
void ScreenCapture::StopAudio() {
  if (!audio_module_) return;
  LOG(LS_INFO) << "StopAudio" << ": ";
  // With a room open the shared device is left as it is.
  if (!zelvo_rtc::RoomService::Instance()) {
    if (stop_mode_ & 1) audio_module_->StopRecording();
    if (stop_mode_ & 2) audio_module_->StopPlayout();
  }
  audio_module_->audio_transport_->DelAudioObserver(this);
  audio_module_ = nullptr;
  stop_mode_ = 0;
}

void ScreenCapture::OnAudioRecord(const void* data, unsigned samples_per_channel,
                                  uint8_t channels, unsigned sample_rate) {
  if (audio_mode_ & ACM_MIC)
    mic_stream_.buffer().WriteBuffer(static_cast<const int16_t*>(data), samples_per_channel,
                                     channels);
  MixWrite(1, static_cast<int>(samples_per_channel), static_cast<int>(sample_rate));
}

void ScreenCapture::OnAudioPlay(const void* data, unsigned samples_per_channel, uint8_t channels,
                                unsigned sample_rate) {
  if (audio_mode_ & ACM_SPEAKER)
    speaker_stream_.buffer().WriteBuffer(static_cast<const int16_t*>(data), samples_per_channel,
                                         channels);
  if (audio_mode_ == ACM_SPEAKER)
    MixWrite(2, static_cast<int>(samples_per_channel), static_cast<int>(sample_rate));
}

// The first block fixes the size unless InitAudio has set it. Later blocks of another size collect
// in the buffers and leave in that fixed size, at most one for each call.
void ScreenCapture::MixWrite(int kind, int samples, int sample_rate) {
  if (samples_per_frame_ == 0) {
    samples_per_frame_ = samples;
    LOG(LS_INFO) << "reset samplePerFrame to " << samples;
  }
  if (short* block = MixAudio1(kind, samples_per_frame_))
    OnGotAudio(block, samples_per_frame_, sample_rate);
}

short* ScreenCapture::MixAudio1(int, int n) {
  if (n <= 0) return nullptr;
  // One sufficiently full buffer is enough, so in ACM_BOTH a late source does not hold back the
  // other: with n at 480, 480 microphone samples and no speaker samples still give a block. The
  // returned pointer is into mix_buffer_, which the next call overwrites.
  if (BufferedSamples(mic_stream_) < n && BufferedSamples(speaker_stream_) < n) return nullptr;
  if (mix_buffer_.size() < static_cast<size_t>(n)) mix_buffer_.resize(n);
  int16_t* block = mix_buffer_.data();
  const unsigned count = static_cast<unsigned>(n);
  switch (audio_mode_) {
    case ACM_BOTH:
      if (mic_stream_.buffer().ReadBuffer(block, count, 1, true) > 0)
        speaker_stream_.buffer().ReadAndMix(block, count);
      else
        speaker_stream_.buffer().ReadBuffer(block, count, 1, true);
      break;
    case ACM_SPEAKER:
      speaker_stream_.buffer().ReadBuffer(block, count, 1, true);
      break;
    case ACM_MIC:
      mic_stream_.buffer().ReadBuffer(block, count, 1, true);
      break;
    case ACM_NONE:
      return nullptr;
  }
  return block;
}

// In ACM_BOTH, microphone samples take the even places and speaker samples the odd ones, so n of
// 480 spans 960 entries. Other modes give the mono block of MixAudio1, so the caller must check
// the mode to know the layout.
short* ScreenCapture::MixAudio2(int kind, int n) {
  if (audio_mode_ != ACM_BOTH) return MixAudio1(kind, n);
  if (n <= 0) return nullptr;
  if (BufferedSamples(mic_stream_) < n && BufferedSamples(speaker_stream_) < n) return nullptr;
  if (mix_buffer_.size() < static_cast<size_t>(2 * n)) mix_buffer_.resize(2 * n);
  int16_t* block = mix_buffer_.data();
  const unsigned count = static_cast<unsigned>(n);
  mic_stream_.buffer().ReadBuffer(block, count, 2, true);
  speaker_stream_.buffer().ReadBuffer(block + 1, count, 2, true);
  return block;
}
