#ifndef ZELVO_RTC_SCREEN_CAPTURE_H_
#define ZELVO_RTC_SCREEN_CAPTURE_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "webrtc/base/scoped_ref_ptr.h"
#include "webrtc/common_types.h"
#include "webrtc/media/base/videocommon.h"
#include "webrtc/media/base/videosinkinterface.h"
#include "zelvo_rtc/audio_transport_impl.h"

namespace rtc {
class Thread;
}  // namespace rtc

namespace cricket {
class VideoCapturer;
class VideoFrame;
}  // namespace cricket

namespace webrtc {
class VideoFrame;
}  // namespace webrtc

class JanusAudioDeviceModule;
class ScreenCapture;

// The audio a recorder takes, as a bit set: 1 = microphone, 2 = speaker.
enum AudioCaptureMode {
  ACM_NONE = 0,
  ACM_MIC = 1,
  ACM_SPEAKER = 2,
  ACM_BOTH = 3,
};

// The enumerator's name for log lines; empty for a value outside the enumeration.
const char* AudioCaptureModeStr(int mode);

// A recording path as log lines may show it: an RTMP URL without its stream name and query.
std::string RecordingLogPath(const char* path);

// The stream through which the voice engine hands recorded audio (16-bit mono, 10 ms blocks)
// to a recorder: the samples are buffered, and the owner, when set, is told to mix.
// Threading: Write runs on the audio device thread of its recording; the owner is set on
// "ZVWork" only while that recording is stopped.
class AudioStream : public webrtc::OutStream {
 public:
  static constexpr int kBufferSamples = 8000;

  // kind: 1 microphone, 2 speaker.
  explicit AudioStream(int kind);
  bool Write(const void* data, size_t length) override;

  int kind() const { return kind_; }
  JanusAudioBuffer& buffer() { return buffer_; }
  void set_owner(ScreenCapture* owner) { owner_ = owner; }
  ScreenCapture* owner() const { return owner_; }

 private:
  const int kind_;
  JanusAudioBuffer buffer_;
  std::atomic<ScreenCapture*> owner_{nullptr};
};

// The common base of the screen, window and camera recorders: the video source (an owned
// screen or window capturer running on capture_thread_, or frames the camera preview pushes into
// OnFrame), the capture format, the audio mode with its two voice-engine streams, and the mixing
// of microphone and speaker into fixed-size blocks for the subclass's audio encoder. It encodes
// nothing itself.
//
// Threading: Start, Stop, SetupVideo, SetAudio and the selections come from the recording API's
// caller, never concurrently for one recorder. Video reaches OnGotFrame on capture_thread_
// (screens, windows) or "ZVSignal" (camera). Audio reaches MixWrite on the audio device thread
// of the stream that drives the mix; only one stream drives in each mode, so mix_buffer_ has a
// single user. InitAudio2/StopAudio2 run on "ZVWork". Stop stops the video source and the
// audio recording before a subclass releases its encoders.
class ScreenCapture : public JanusAudioObserver,
                      public rtc::VideoSinkInterface<cricket::VideoFrame> {
 public:
  explicit ScreenCapture(int fps);
  ~ScreenCapture() override;
  ScreenCapture(const ScreenCapture&) = delete;
  ScreenCapture& operator=(const ScreenCapture&) = delete;

  // Device taps (only after InitAudio registered the recorder).
  void OnAudioRecord(const void* data, unsigned samples_per_channel, uint8_t channels,
                     unsigned sample_rate) override;
  void OnAudioPlay(const void* data, unsigned samples_per_channel, uint8_t channels,
                   unsigned sample_rate) override;
  // The video sink: wraps the frame for OnGotFrame.
  void OnFrame(const cricket::VideoFrame& frame) override;

  virtual void OnGotFrame(webrtc::VideoFrame& frame);
  virtual void OnGotAudio(short* data, int count, int third);
  // New samples of kind (1 microphone, 2 speaker) arrived.
  virtual void MixWrite(int kind, int samples, int sample_rate);
  virtual int Start(const char* path);
  virtual bool Stop();

  // An FLV/RTMP recorder (flv != 0) or an AVI recorder; the caller owns it.
  static ScreenCapture* NewInstance(int fps, int flv);

  bool SetupVideo(int fps, int width, int height);
  bool SetAudio(AudioCaptureMode mode, JanusAudioDeviceModule* module);
  bool SelectScreen(long screen);
  bool SelectWindow(long window, bool crop);
  // Replaces the video source; an owned one is deleted when it is detached. False when the new
  // capturer does not reach the running state.
  bool AttachCapture(cricket::VideoCapturer* capturer, bool own);
  void OnFrameCaputre(cricket::VideoCapturer* capturer, const cricket::VideoFrame* frame);

  // Voice-engine recording into the two streams (the path Start uses).
  void InitAudio2();
  void StopAudio2();
  // The alternative: taps on the engine's audio transport.
  void InitAudio();
  void StopAudio();

  // One block of n samples per channel in mix_buffer_, mono or (ACM_BOTH) stereo with the
  // microphone left; null when neither buffer holds n samples.
  short* MixAudio1(int kind, int n);
  short* MixAudio2(int kind, int n);

  cricket::VideoCapturer* capturer() const { return capturer_; }
  const cricket::VideoFormat& capture_format() const { return capture_format_; }
  AudioCaptureMode audio_mode() const { return audio_mode_; }
  int samples_per_frame() const { return samples_per_frame_; }
  bool running() const { return running_; }
  AudioStream& mic_stream() { return mic_stream_; }
  AudioStream& speaker_stream() { return speaker_stream_; }

 protected:
  // The capture interval as frames per second, 0 when it is 0.
  int CaptureFps() const;

  std::unique_ptr<rtc::Thread> capture_thread_;
  bool capture_thread_running_ = false;
  webrtc::VideoCodec video_codec_;
  webrtc::CodecInst audio_codec_;
  cricket::VideoFormat capture_format_;
  bool own_capturer_ = false;
  cricket::VideoCapturer* capturer_ = nullptr;
  rtc::scoped_refptr<JanusAudioDeviceModule> audio_module_;
  AudioStream mic_stream_;
  AudioStream speaker_stream_;
  std::vector<int16_t> mix_buffer_;
  AudioCaptureMode audio_mode_ = ACM_NONE;
  int stop_mode_ = 0;
  int samples_per_frame_ = 0;
  std::atomic<bool> key_frame_request_{false};
  // Read on the RTMP send thread.
  std::atomic<bool> running_{false};

 private:
  // Deletes an owned capturer on the thread it captures on, so no capture is in progress.
  void ReleaseCapturer(cricket::VideoCapturer* capturer);
};

#endif  // ZELVO_RTC_SCREEN_CAPTURE_H_
