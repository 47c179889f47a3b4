/*
 * Runs one camera as a GStreamer pipeline and passes its NV12 frames to the owning module. Start,
 * stop and error recovery are posted as tasks to the shared session queue, so changes to the
 * pipeline follow one another there. The app sink's callback fires on a streaming thread and moves
 * each sample to the frame queue, where it is mapped, packed if it has padding, and delivered
 * under the owner lock. Bus messages take a similar path to the session queue, where an error
 * leads to a restart and reaching PLAYING re-arms that restart. GStreamer holds weak pointers to
 * the object, while queued tasks hold strong ones.
 */
#include "webrtc/modules/video_capture/objc/rtc_video_capture_objc.h"

#include <string.h>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include "webrtc/base/checks.h"
#include "webrtc/base/logging.h"
#include "webrtc/modules/video_capture/objc/video_capture.h"

namespace webrtc {
namespace videocapturemodule {

const char RTCVideoCaptureIosObjC::kFrameQueueLabel[] =
    "org.webrtc.avfoundationvideocapturer.video";

namespace {

// Callback data for GStreamer. A strong pointer here would form a cycle, since the object owns the
// pipeline and the pipeline holds the callback data.
typedef std::weak_ptr<RTCVideoCaptureIosObjC> WeakSelf;

const char* const kAcceptedSubtypes[] = {"420v", "f420", "y420", "yuvs"};
const int kDefaultFps = 30;

void DeleteWeak(gpointer data) { delete static_cast<WeakSelf*>(data); }

// The search resumes after the inserted digits, so a replacement is not scanned again: "w=%W" with
// 640 matches at 2, becomes "w=640" and goes on from 5.
std::string Substitute(std::string text, const char* key, int value) {
  const std::string v = std::to_string(value);
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + v.size()))
    text.replace(at, strlen(key), v);
  return text;
}

std::string FormatText(const CaptureFormat* format) {
  if (!format)
    return "(null)";
  return format->subtype + " " + std::to_string(format->width) + "x" +
         std::to_string(format->height);
}

// Runs on a pipeline streaming thread. The pulled sample is a reference this function owns; it
// passes to the queued task, which releases it, or is released here when the object is gone. Every
// path returns OK, so an absent object does not become a stream error.
GstFlowReturn OnNewSample(GstAppSink* sink, gpointer data) {
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample)
    return GST_FLOW_OK;
  std::shared_ptr<RTCVideoCaptureIosObjC> self = static_cast<WeakSelf*>(data)->lock();
  if (!self) {
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  }
  // The task keeps the object, so this thread never drops the last reference.
  self->frameQueue()->DispatchAsync(
      [self, sample] { self->captureOutputDidOutputSampleBuffer(sample); });
  return GST_FLOW_OK;
}

// A sync handler runs on whichever thread posted the message, possibly a streaming thread that a
// state change would have to wait for. It therefore just reads the message and posts the reaction
// to the session queue. Replying DROP keeps messages from piling up on the bus queue.
GstBusSyncReply OnBusMessage(GstBus*, GstMessage* message, gpointer data) {
  std::shared_ptr<RTCVideoCaptureIosObjC> self = static_cast<WeakSelf*>(data)->lock();
  if (!self)
    return GST_BUS_DROP;
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
      GError* error = nullptr;
      gchar* debug = nullptr;
      gst_message_parse_error(message, &error, &debug);
      // Copied before the GError is freed, because the task reads the text later.
      const std::string text = error ? error->message : "unknown error";
      g_clear_error(&error);
      g_free(debug);
      RTCDispatcher::DispatchAsyncOnType(RTCDispatcherTypeCaptureSession,
                                         [self, text] { self->handleCaptureSessionRuntimeError(text); });
      break;
    }
    case GST_MESSAGE_STATE_CHANGED: {
      GstState old_state, new_state, pending;
      gst_message_parse_state_changed(message, &old_state, &new_state, &pending);
      // Elements inside the pipeline post state changes too; the source test limits this to the
      // pipeline itself, and the state test to its entry into PLAYING.
      if (GST_MESSAGE_SRC(message) == GST_OBJECT(self->captureSession()) &&
          new_state == GST_STATE_PLAYING && old_state != GST_STATE_PLAYING) {
        RTCDispatcher::DispatchAsyncOnType(RTCDispatcherTypeCaptureSession,
                                           [self] { self->handleCaptureSessionDidStartRunning(); });
      }
      break;
    }
    default:
      break;
  }
  return GST_BUS_DROP;
}

}  // namespace

RTCVideoCaptureIosObjC::RTCVideoCaptureIosObjC(VideoCaptureIos* owner, int captureId)
    : captureId_(captureId),
      owner_(owner),
      videoDataOutput_(nullptr),
      session_(nullptr),
      activeFps_(kDefaultFps),
      rotation_(0),
      hasRetriedOnFatalError_(false),
      isRunning_(false),
      willBeRunning_(false) {}

// The order matters: setupVideoDataOutput calls weak_from_this, which yields an empty pointer
// until a shared_ptr owns the object, so setup cannot move into the constructor. The bus handler
// follows once the pipeline exists. If setup fails, the destructor releases what was built.
std::shared_ptr<RTCVideoCaptureIosObjC> RTCVideoCaptureIosObjC::initWithOwner(
    VideoCaptureIos* owner, int captureId) {
  EnsureGstInit();
  std::shared_ptr<RTCVideoCaptureIosObjC> self(new RTCVideoCaptureIosObjC(owner, captureId));
  if (!self->setupCaptureSession())
    return nullptr;
  GstBus* bus = gst_element_get_bus(self->session_);
  gst_bus_set_sync_handler(bus, &OnBusMessage, new WeakSelf(self), &DeleteWeak);
  gst_object_unref(bus);
  return self;
}

// Expects stopCapture to have followed the last start. The bus handler is removed first, so
// messages from the shutdown do not reach OnBusMessage, and the pipeline goes to NULL before its
// reference is dropped, as GStreamer requires of an element being disposed.
RTCVideoCaptureIosObjC::~RTCVideoCaptureIosObjC() {
  RTC_DCHECK(!willBeRunning_)
      << "Session was still running in RTCCameraVideoCapturer dealloc. Forgot to call stopCapture?";
  if (session_) {
    GstBus* bus = gst_element_get_bus(session_);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_element_set_state(session_, GST_STATE_NULL);
    gst_object_unref(session_);
  }
}

void RTCVideoCaptureIosObjC::reset() {
  rtc::CritScope lock(&owner_lock_);
  owner_ = nullptr;
  captureId_ = 0;
}

// The counted reference is made while the lock is held, so reset cannot clear the pointer between
// reading it and adding the reference. The result is null after reset.
rtc::scoped_refptr<VideoCaptureIos> RTCVideoCaptureIosObjC::getOwnerWithRef() {
  rtc::CritScope lock(&owner_lock_);
  return owner_;
}

std::vector<std::shared_ptr<const CaptureDevice>> RTCVideoCaptureIosObjC::captureDevices() {
  return ListCaptureDevices();
}

// Keeps the device's own order, which decides ties in supportedFormatForDevice. The order of the
// accepted list has no effect.
std::vector<CaptureFormat> RTCVideoCaptureIosObjC::supportedFormatsForDevice(
    const CaptureDevice& device) {
  std::vector<CaptureFormat> formats;
  for (const CaptureFormat& format : device.formats) {
    for (const char* accepted : kAcceptedSubtypes) {
      if (format.subtype == accepted) {
        formats.push_back(format);
        break;
      }
    }
  }
  return formats;
}

// Distance is the sum of the width and height differences; frame rate plays no part. For a request
// of 1280x720, 640x480 scores 640 + 240 = 880 and 1920x1080 scores 640 + 360 = 1000, so the
// smaller one is chosen.
std::unique_ptr<CaptureFormat> RTCVideoCaptureIosObjC::supportedFormatForDevice(
    const CaptureDevice& device, int width, int height) {
  std::unique_ptr<CaptureFormat> best;
  long best_diff = 0;
  for (const CaptureFormat& format : supportedFormatsForDevice(device)) {
    const long diff = labs(static_cast<long>(format.width) - width) +
                      labs(static_cast<long>(format.height) - height);
    if (!best || diff < best_diff) {
      best.reset(new CaptureFormat(format));
      best_diff = diff;
    }
  }
  if (!best)
    LOG(LS_INFO) << "No suitable capture format found.";
  return best;
}

// Appends to the queue even when called from the session queue itself, so a handler's follow-up
// runs after tasks already waiting. The captured shared pointer keeps the raw pointer given to the
// task valid.
void RTCVideoCaptureIosObjC::onSession(std::function<void(RTCVideoCaptureIosObjC*)> task) {
  std::shared_ptr<RTCVideoCaptureIosObjC> self = shared_from_this();
  RTCDispatcher::DispatchAsyncOnType(RTCDispatcherTypeCaptureSession,
                                     [self, task] { task(self.get()); });
}

void RTCVideoCaptureIosObjC::startCaptureWithDevice(std::shared_ptr<const CaptureDevice> device,
                                                    std::shared_ptr<const CaptureFormat> format,
                                                    int fps) {
  // Set at once on the calling thread, whereas isRunning_ changes later, when the task runs.
  willBeRunning_ = true;
  onSession([device, format, fps](RTCVideoCaptureIosObjC* self) {
    LOG(LS_INFO) << "startCaptureWithDevice " << FormatText(format.get()) << " @ " << fps
                 << " fps";
    // Without a device the task ends here, before the pipeline is touched. Past this point
    // reconfigureCaptureSessionInput may dereference currentDevice_.
    self->currentDevice_ = device;
    if (!device) {
      LOG(LS_INFO) << "Failed to lock device (null). Error: no device";
      return;
    }
    // Format and rate are stored first because the input description is built from them, and the
    // input is linked before the pipeline plays. A failed start is only logged and isRunning_ is
    // still set, which lets handleNonFatalError restart the pipeline.
    self->updateDeviceCaptureFormat(format, fps);
    self->reconfigureCaptureSessionInput();
    self->updateOrientation();
    self->startRunning();
    self->isRunning_ = true;
  });
}

void RTCVideoCaptureIosObjC::stopCapture() {
  willBeRunning_ = false;
  // Clearing isRunning_ also turns a restart queued behind this task into a no-op.
  onSession([](RTCVideoCaptureIosObjC* self) {
    LOG(LS_INFO) << "Stop";
    self->currentDevice_ = nullptr;
    self->removeInputs();
    self->stopRunning();
    self->isRunning_ = false;
  });
}

void RTCVideoCaptureIosObjC::handleCaptureSessionRuntimeError(const std::string& error) {
  LOG(LS_INFO) << "Capture session runtime error: " << error;
  onSession([](RTCVideoCaptureIosObjC* self) { self->handleFatalError(); });
}

// A pipeline that reached PLAYING has recovered, so the next error gets a fresh attempt.
void RTCVideoCaptureIosObjC::handleCaptureSessionDidStartRunning() {
  LOG(LS_INFO) << "Capture session started.";
  onSession([](RTCVideoCaptureIosObjC* self) { self->hasRetriedOnFatalError_ = false; });
}

void RTCVideoCaptureIosObjC::handleCaptureSessionDidStopRunning() {
  LOG(LS_INFO) << "Capture session stopped.";
}

// Allows one restart per failure: the first error restarts and sets the flag, and a second one
// arriving before the pipeline reaches PLAYING is logged and goes no further. handleNonFatalError
// merely queues the restart, so the flag is set before the restart runs and cannot overwrite the
// reset that a successful start brings.
void RTCVideoCaptureIosObjC::handleFatalError() {
  onSession([](RTCVideoCaptureIosObjC* self) {
    if (self->hasRetriedOnFatalError_) {
      LOG(LS_INFO) << "Previous fatal error recovery failed.";
      return;
    }
    LOG(LS_INFO) << "Attempting to recover from fatal capture error.";
    self->handleNonFatalError();
    self->hasRetriedOnFatalError_ = true;
  });
}

void RTCVideoCaptureIosObjC::handleNonFatalError() {
  onSession([](RTCVideoCaptureIosObjC* self) {
    LOG(LS_INFO) << "Restarting capture session after error.";
    // Tested inside the task, so a stop that was queued earlier wins over the restart.
    if (self->isRunning_) {
      // A pipeline that failed has to go back to NULL before it plays again.
      gst_element_set_state(self->session_, GST_STATE_NULL);
      self->startRunning();
    }
  });
}

bool RTCVideoCaptureIosObjC::setupCaptureSession() {
  RTC_DCHECK(!session_) << "Setup capture session called twice.";
  session_ = gst_pipeline_new(nullptr);
  if (!session_)
    return false;
  // A new pipeline has a floating reference; sinking it makes this object the owner, matching the
  // unref in the destructor. The app sink is owned by the pipeline once added, so videoDataOutput_
  // is a borrowed pointer.
  gst_object_ref_sink(session_);
  if (!setupVideoDataOutput())
    return false;
  if (!gst_bin_add(GST_BIN(session_), videoDataOutput_)) {
    LOG(LS_INFO) << "Video data output unsupported.";
    return false;
  }
  return true;
}

bool RTCVideoCaptureIosObjC::setupVideoDataOutput() {
  RTC_DCHECK(!videoDataOutput_) << "Setup video data output called twice.";
  videoDataOutput_ = gst_element_factory_make("appsink", "output");
  if (!videoDataOutput_)
    return false;
  // The sink accepts NV12 alone, the layout captureOutputDidOutputSampleBuffer unpacks.
  GstCaps* caps = gst_caps_from_string("video/x-raw,format=NV12");
  // Late frames are kept: the app sink neither syncs nor drops.
  g_object_set(videoDataOutput_, "caps", caps, "sync", FALSE, "drop", FALSE, nullptr);
  gst_caps_unref(caps);
  GstAppSinkCallbacks callbacks;
  // Zeroed so that the callbacks not set here are null. GStreamer copies the struct, so a local is
  // enough.
  memset(&callbacks, 0, sizeof(callbacks));
  callbacks.new_sample = &OnNewSample;
  gst_app_sink_set_callbacks(GST_APP_SINK(videoDataOutput_), &callbacks,
                             new WeakSelf(weak_from_this()), &DeleteWeak);
  return true;
}

// Only stores the values; they take effect when the input is next rebuilt. A null format is
// allowed, and a rate of zero or below becomes 30.
void RTCVideoCaptureIosObjC::updateDeviceCaptureFormat(std::shared_ptr<const CaptureFormat> format,
                                                       int fps) {
  activeFormat_ = format;
  activeFps_ = fps > 0 ? fps : kDefaultFps;
}

// The lookup returns a new reference, which keeps the element alive through its removal and is
// released last. It is set to NULL first because the bin may hold the only other reference. With
// no input present this does nothing.
void RTCVideoCaptureIosObjC::removeInputs() {
  GstElement* input = gst_bin_get_by_name(GST_BIN(session_), "input");
  if (!input)
    return;
  gst_element_set_state(input, GST_STATE_NULL);
  gst_bin_remove(GST_BIN(session_), input);
  gst_object_unref(input);
}

// Requires currentDevice_. The device's source text is a template: with 1280x720 at 30, %W, %H and
// %F become 1280, 720 and 30, and the filter pins the same size. Without a format the template
// gets 640 and 480, but the filter leaves the size open.
void RTCVideoCaptureIosObjC::reconfigureCaptureSessionInput() {
  std::string source = currentDevice_->source;
  const int width = activeFormat_ ? activeFormat_->width : 640;
  const int height = activeFormat_ ? activeFormat_->height : 480;
  source = Substitute(source, "%W", width);
  source = Substitute(source, "%H", height);
  source = Substitute(source, "%F", activeFps_);
  // A bare caps string may not end a description; the filter is an element of its own.
  std::string description = source + " ! videoconvert ! videoscale ! capsfilter caps=\"video/x-raw,format=NV12";
  if (activeFormat_)
    description += ",width=" + std::to_string(width) + ",height=" + std::to_string(height);
  description += "\"";
  GError* error = nullptr;
  // TRUE exposes the unlinked end of the chain as a pad of the bin, which the link to the app sink
  // needs. If parsing fails, the session's present input stays in place.
  GstElement* input = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
  if (!input) {
    LOG(LS_INFO) << "Failed to create front camera input: "
                 << (error ? error->message : "unknown");
    g_clear_error(&error);
    return;
  }
  g_clear_error(&error);
  // removeInputs finds the input by this name. A bin refuses two children of one name, so the old
  // input has to go before the new one is added.
  gst_element_set_name(input, "input");
  stopRunning();
  removeInputs();
  if (!gst_bin_add(GST_BIN(session_), input) || !gst_element_link(input, videoDataOutput_)) {
    LOG(LS_INFO) << "Cannot add camera as an input to the session.";
    removeInputs();
  }
}

void RTCVideoCaptureIosObjC::updateOrientation() {}

// The change to PLAYING may complete later; its completion arrives as a bus message.
void RTCVideoCaptureIosObjC::startRunning() {
  if (gst_element_set_state(session_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    LOG(LS_INFO) << "Capture session failed to start.";
}

void RTCVideoCaptureIosObjC::stopRunning() {
  GstState state = GST_STATE_NULL;
  // A zero timeout reads the state without waiting. It is read before the change to NULL, so a
  // pipeline that was already down does not report a stop.
  gst_element_get_state(session_, &state, nullptr, 0);
  gst_element_set_state(session_, GST_STATE_NULL);
  if (state != GST_STATE_NULL)
    handleCaptureSessionDidStopRunning();
}

// Created on first use. call_once makes concurrent first calls from streaming and other threads
// agree on one queue.
SerialQueue* RTCVideoCaptureIosObjC::frameQueue() {
  std::call_once(frameQueueOnce_, [this] { frameQueue_.reset(new SerialQueue(kFrameQueueLabel)); });
  return frameQueue_.get();
}

void RTCVideoCaptureIosObjC::captureOutputDidDropSampleBuffer() {
  LOG(LS_INFO) << "Dropped sample buffer.";
}

// Owns the sample, so both exits release it. A sample without a buffer, with another format or
// that cannot be mapped is skipped.
void RTCVideoCaptureIosObjC::captureOutputDidOutputSampleBuffer(GstSample* sample) {
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstVideoInfo info;
  GstVideoFrame frame;
  if (!buffer || !gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) ||
      GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_NV12 ||
      !gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
    gst_sample_unref(sample);
    return;
  }
  const int width = GST_VIDEO_FRAME_WIDTH(&frame);
  const int height = GST_VIDEO_FRAME_HEIGHT(&frame);
  const uint8_t* plane0 = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
  const uint8_t* plane1 = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 1));
  const size_t stride0 = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
  const size_t stride1 = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 1);
  // The chroma plane has half the rows, with U and V interleaved: a 641x481 frame has 241 chroma
  // rows of 642 bytes.
  const size_t rows0 = height;
  const size_t rows1 = (height + 1) / 2;
  const size_t chroma_row = 2 * static_cast<size_t>((width + 1) / 2);

  VideoCaptureCapability capability;
  capability.width = width;
  capability.height = height;
  capability.maxFPS = 30;
  capability.expectedCaptureDelay = 0;
  capability.rawType = kVideoNV12;
  capability.codecType = kVideoCodecUnknown;
  capability.interlaced = false;

  // Odd sizes round the chroma plane up, as CalcBufferSize does.
  const size_t size = CalcBufferSize(kVideoNV12, width, height);
  const uint8_t* data = plane0;
  // IncomingFrame needs one block without padding. A 640x480 frame with both strides 640 and
  // adjacent planes fills 460800 bytes and is passed on uncopied; a 638-wide frame with stride 640
  // is copied row by row.
  const bool packed = stride0 * rows0 + stride1 * rows1 == size && stride0 == size_t(width) &&
                      stride1 == chroma_row && plane1 == plane0 + stride0 * rows0;
  if (!packed && size > 0) {
    // Reused from frame to frame; it needs no lock because frames are handled one at a time on the
    // frame queue.
    buffer_.resize(size);
    uint8_t* out = buffer_.data();
    for (size_t row = 0; row < rows0; ++row, out += width)
      memcpy(out, plane0 + row * stride0, width);
    for (size_t row = 0; row < rows1; ++row, out += chroma_row)
      memcpy(out, plane1 + row * stride1, chroma_row);
    data = buffer_.data();
  }
  {
    // Delivery under the owner lock: reset() from the module's destructor waits for a frame in
    // progress, and a frame after it finds no owner.
    rtc::CritScope lock(&owner_lock_);
    if (owner_ && size > 0) {
      // Rotation goes first because IncomingFrame forwards the stored value with the frame. The
      // time of 0 makes it stamp the frame from the clock.
      owner_->SetCaptureRotation(static_cast<VideoRotation>(rotation_));
      owner_->IncomingFrame(const_cast<uint8_t*>(data), size, capability, 0);
    }
  }
  // Must follow delivery, since data may point straight into the mapped buffer.
  gst_video_frame_unmap(&frame);
  gst_sample_unref(sample);
}

}  // namespace videocapturemodule
}  // namespace webrtc
