#ifndef ZELVO_RTC_JANUS_VIDEO_CAPTURER_H_
#define ZELVO_RTC_JANUS_VIDEO_CAPTURER_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "webrtc/base/criticalsection.h"
#include "webrtc/media/base/device.h"
#include "webrtc/media/base/videocapturer.h"
#include "webrtc/media/base/videosinkinterface.h"

namespace zelvo_rtc {

// Index of the first device named `name` exactly, -1 when none is.
int IdxByName(std::vector<cricket::Device>& devices, const std::string& name);

// The camera capturer of a local video track: forwards the frames of an inner camera capturer
// made by the engine's device manager, which can be replaced by name or index while the call
// runs, so the track and its source stay in place.
// Threading: the kit starts and stops the proxy on its start thread ("ZVWork"); switches come
// from "ZVSignal" and run whole on the start thread (by Invoke) once one is recorded, so every
// start and stop of an inner capturer happens there. One lock keeps a switch, Start, Stop and
// state changes from overlapping; it is never held while waiting for the start thread, and
// frames never take it.
class JanusVideoCapturer : public cricket::VideoCapturer,
                           public rtc::VideoSinkInterface<cricket::VideoFrame> {
 public:
  explicit JanusVideoCapturer(rtc::Thread* thread);
  ~JanusVideoCapturer() override;

  // A plain camera capturer of that name from the engine's device manager, or null; owned by
  // the caller.
  static cricket::VideoCapturer* CreateVideoCapture(const char* name);
  static int GetVideoDevices(std::vector<cricket::Device>& devices);
  static bool GetDeviceName(int index, std::string& name);

  bool GetBestCaptureFormat(const cricket::VideoFormat& desired,
                            cricket::VideoFormat* best) override;
  cricket::CaptureState Start(const cricket::VideoFormat& format) override;
  void Stop() override;
  bool IsRunning() override;
  bool IsScreencast() const override;
  bool GetPreferredFourccs(std::vector<uint32_t>* fourccs) override;
  void OnFrame(const cricket::VideoFrame& frame) override;

  bool SetCaptureName(const char* name);
  bool AutoSelectCapture();
  std::string capture_name() const;
  int GetVideoDevice();
  bool SetVideoDevice(int index);

  bool AttachCapturer(cricket::VideoCapturer* capturer);
  void releaseCapture();
  void resetStartThread();

 private:
  void OnStateChange(cricket::VideoCapturer* capturer, cricket::CaptureState state);
  // The start thread when the caller is not on it (the operation is then run there), else null.
  rtc::Thread* OtherStartThread();
  bool SetCaptureNameHere(const std::string& name);
  void StopHere();
  static rtc::VideoSinkWants Wants();

  std::string capture_name_;
  std::unique_ptr<cricket::VideoCapturer> capturer_;
  rtc::Thread* start_thread_;
  rtc::CriticalSection lock_;
};

}  // namespace zelvo_rtc

#endif  // ZELVO_RTC_JANUS_VIDEO_CAPTURER_H_
