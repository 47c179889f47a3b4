/*
 * Drives one camera through a capture module and brings its frames to the thread that called
 * Start. Init must succeed first, as it opens the module and publishes the formats. While capture
 * runs, the module's callback wraps each buffer in a frame and posts it; OnMessage then unwraps it
 * on the start thread and hands it to VideoCapturer::OnFrame. With no start thread, or when
 * already on it, the frame is delivered directly.
 */
#include "webrtc/media/engine/webrtcvideocapturer.h"

#include <memory>

#include "webrtc/base/logging.h"
#include "webrtc/base/thread.h"
#include "webrtc/media/base/webrtcvideoframe.h"
#include "webrtc/modules/video_capture/video_capture_factory.h"

namespace cricket {

namespace {
const uint32_t kMsgFrame = 1;
}  // namespace

WebRtcVideoCapturer::WebRtcVideoCapturer(rtc::Thread* thread)
    : VideoCapturer(thread), start_thread_(nullptr) {}

WebRtcVideoCapturer::~WebRtcVideoCapturer() {
  if (module_) {
    module_->DeRegisterCaptureDataCallback();
    if (module_->CaptureStarted())
      module_->StopCapture();
  }
}

// One device per capturer: a call after a successful one returns false, while a failed open leaves
// module_ null and allows another try.
bool WebRtcVideoCapturer::Init(const Device& device) {
  if (module_)
    return false;
  module_ = webrtc::VideoCaptureFactory::Create(0, device.id.c_str());
  if (!module_) {
    LOG(LS_ERROR) << "Failed to create capturer for id: " << device.id;
    return false;
  }
  device_ = device;
  std::unique_ptr<webrtc::VideoCaptureModule::DeviceInfo> info(
      webrtc::VideoCaptureFactory::CreateDeviceInfo(0));
  std::vector<VideoFormat> formats;
  const int32_t n = info->NumberOfCapabilities(device.id.c_str());
  for (int32_t i = 0; i < n; ++i) {
    webrtc::VideoCaptureCapability cap;
    // Modes that cannot be read are skipped. The rest are listed as I420 because Start requests
    // that type from the module.
    if (info->GetCapability(device.id.c_str(), i, cap) == 0)
      formats.emplace_back(cap.width, cap.height, VideoFormat::FpsToInterval(cap.maxFPS),
                           FOURCC_I420);
  }
  SetSupportedFormats(formats);
  return true;
}

CaptureState WebRtcVideoCapturer::Start(const VideoFormat& format) {
  if (!module_)
    return CS_NO_DEVICE;
  if (module_->CaptureStarted()) {
    LOG(LS_ERROR) << "The capturer is already running";
    return CS_FAILED;
  }
  // Set before the callback is registered, because frames can arrive on another thread at once and
  // read it to choose their route.
  start_thread_ = rtc::Thread::Current();
  webrtc::VideoCaptureCapability cap;
  cap.width = format.width;
  cap.height = format.height;
  // A format with interval 0 has a framerate of 0 and asks for 30.
  cap.maxFPS = format.framerate() > 0 ? format.framerate() : 30;
  cap.rawType = webrtc::kVideoI420;
  module_->RegisterCaptureDataCallback(this);
  if (module_->StartCapture(cap) != 0) {
    LOG(LS_ERROR) << "Camera '" << device_.name << "' failed to start";
    // Undoes the registration and the thread choice, so a later Start begins from the same state.
    module_->DeRegisterCaptureDataCallback();
    start_thread_ = nullptr;
    return CS_FAILED;
  }
  VideoFormat actual(format);
  actual.fourcc = FOURCC_I420;
  SetCaptureFormat(&actual);
  SetCaptureState(CS_RUNNING);
  return CS_RUNNING;
}

void WebRtcVideoCapturer::Stop() {
  if (!module_ || !module_->CaptureStarted())
    return;
  // The callback is gone once this returns; frames already posted are dropped below.
  module_->DeRegisterCaptureDataCallback();
  module_->StopCapture();
  if (start_thread_)
    start_thread_->Clear(this, kMsgFrame);
  start_thread_ = nullptr;
  SetCaptureFormat(nullptr);
  SetCaptureState(CS_STOPPED);
}

bool WebRtcVideoCapturer::IsRunning() { return module_ && module_->CaptureStarted(); }

bool WebRtcVideoCapturer::GetPreferredFourccs(std::vector<uint32_t>* fourccs) {
  if (!fourccs)
    return false;
  fourccs->clear();
  fourccs->push_back(FOURCC_I420);
  return true;
}

void WebRtcVideoCapturer::OnIncomingCapturedFrame(
    int32_t, const rtc::scoped_refptr<webrtc::VideoFrameBuffer>& buffer, int64_t capture_time_ns,
    webrtc::VideoRotation rotation) {
  std::unique_ptr<WebRtcVideoFrame> frame(new WebRtcVideoFrame(buffer, capture_time_ns, rotation));
  rtc::Thread* target = start_thread_;
  if (!target || target->IsCurrent()) {
    VideoCapturer::OnFrame(this, frame.get());
    return;
  }
  // Ownership of the frame moves into the message; OnMessage takes it back and frees it.
  target->Post(this, kMsgFrame, new rtc::ScopedMessageData<WebRtcVideoFrame>(frame.release()));
}

void WebRtcVideoCapturer::OnMessage(rtc::Message* msg) {
  if (msg->message_id != kMsgFrame) {
    VideoCapturer::OnMessage(msg);
    return;
  }
  std::unique_ptr<rtc::ScopedMessageData<WebRtcVideoFrame>> data(
      static_cast<rtc::ScopedMessageData<WebRtcVideoFrame>*>(msg->pdata));
  // A frame handled when capture is no longer running is freed without reaching the sinks.
  if (IsRunning())
    VideoCapturer::OnFrame(this, data->data().get());
}

}  // namespace cricket
