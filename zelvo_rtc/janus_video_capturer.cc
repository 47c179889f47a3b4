/*
 * Wraps a camera capturer made by the device manager and passes its frames, formats and state on
 * as its own. Start records the calling thread; from then until Stop, name switches, automatic
 * selection and Stop itself are carried over to that thread. A switch opens the new camera, then
 * AttachCapturer retires the old one, wires up the new one and restarts it if the wrapper was
 * starting or running. The inner capturer, its name and the recorded thread share one lock, which
 * nested calls take again, so it has to be recursive.
 */
#include "zelvo_rtc/janus_video_capturer.h"

#include "webrtc/base/logging.h"
#include "webrtc/base/thread.h"
#include "webrtc/media/devices/devicemanager.h"
#include "zelvo_rtc/janus_device_api.h"

namespace zelvo_rtc {

int IdxByName(std::vector<cricket::Device>& devices, const std::string& name) {
  // Cameras with equal names cannot be told apart here: for names A, B, B a search for B gives 1.
  for (size_t i = 0; i < devices.size(); ++i) {
    if (devices[i].name == name)
      return static_cast<int>(i);
  }
  return -1;
}

namespace {

// The cameras, or false when there is no device manager or it cannot list them.
bool Enumerate(std::vector<cricket::Device>* devices) {
  cricket::DeviceManagerInterface* mgr = JanusDevice::Instance()->dev_mgr();
  return mgr && mgr->GetVideoCaptureDevices(devices);
}

}  // namespace

JanusVideoCapturer::JanusVideoCapturer(rtc::Thread* thread)
    : cricket::VideoCapturer(thread), start_thread_(nullptr) {}

JanusVideoCapturer::~JanusVideoCapturer() {
  rtc::CritScope lock(&lock_);
  if (capturer_) {
    // Sink and signal are cut before the capturer is destroyed, so its teardown cannot call back
    // into this object.
    capturer_->RemoveSink(this);
    capturer_->SignalStateChange.disconnect(this);
    capturer_.reset();
  }
}

cricket::VideoCapturer* JanusVideoCapturer::CreateVideoCapture(const char* name) {
  cricket::DeviceManagerInterface* mgr = JanusDevice::Instance()->dev_mgr();
  if (!mgr) {
    LOG(LS_WARNING) << "SetCaptureName with out device manager";
    return nullptr;
  }
  cricket::Device device;
  if (!mgr->GetVideoCaptureDevice(name ? name : "", &device)) {
    LOG(LS_ERROR) << "unable to lookupDeviceName " << name;
    return nullptr;
  }
  return mgr->CreateVideoCapturer(device);
}

// Returns the number of cameras; 0 also stands for a failed listing, which is logged.
int JanusVideoCapturer::GetVideoDevices(std::vector<cricket::Device>& devices) {
  cricket::DeviceManagerInterface* mgr = JanusDevice::Instance()->dev_mgr();
  if (!mgr) {
    LOG(LS_ERROR) << "Can't create device manager";
    return 0;
  }
  if (!mgr->GetVideoCaptureDevices(&devices)) {
    LOG(LS_ERROR) << "GetVideoDevices" << ": " << "Can't enumerate video devices";
    return 0;
  }
  return static_cast<int>(devices.size());
}

bool JanusVideoCapturer::GetDeviceName(int index, std::string& name) {
  std::vector<cricket::Device> devices;
  if (!Enumerate(&devices)) {
    LOG(LS_ERROR) << "Can't enumerate video devices";
    return false;
  }
  // The list is fetched afresh on each call, so an index holds only for the cameras present now.
  // With two cameras 0 and 1 pass, while 2 and -1 are refused.
  if (index < 0 || static_cast<size_t>(index) >= devices.size()) {
    LOG(LS_ERROR) << "index out of range";
    return false;
  }
  name = devices[index].name;
  return !name.empty();
}

rtc::VideoSinkWants JanusVideoCapturer::Wants() {
  rtc::VideoSinkWants wants;
  // Asks the source to rotate the pixels before delivery, so sinks further on need not do it.
  wants.rotation_applied = true;
  return wants;
}

rtc::Thread* JanusVideoCapturer::OtherStartThread() {
  rtc::CritScope lock(&lock_);
  // The lock is released on return, so callers can block in Invoke without it; the invoked code
  // takes the same lock on the other thread and would otherwise deadlock.
  return start_thread_ && !start_thread_->IsCurrent() ? start_thread_ : nullptr;
}

bool JanusVideoCapturer::SetCaptureName(const char* name_in) {
  const std::string name = name_in ? name_in : "";
  if (rtc::Thread* t = OtherStartThread())
    return t->Invoke<bool>([this, name] { return SetCaptureNameHere(name); });
  return SetCaptureNameHere(name);
}

bool JanusVideoCapturer::SetCaptureNameHere(const std::string& name) {
  rtc::CritScope lock(&lock_);
  // Asking for the camera already in use leaves its stream undisturbed.
  if (name == capture_name_) {
    LOG(LS_WARNING) << "same capture " << name << " skip";
    return true;
  }
  cricket::VideoCapturer* c = CreateVideoCapture(name.c_str());
  if (!c) {
    // The camera may be held by the current capturer; free it and try once more.
    releaseCapture();
    c = CreateVideoCapture(name.c_str());
  }
  if (!c || !AttachCapturer(c)) {
    LOG(LS_ERROR) << "SetCaptureName " << capture_name_ << " error!";
    // Forget the name whose camera is gone, so switching back to it opens it again.
    if (!capturer_)
      capture_name_.clear();
    return false;
  }
  capture_name_ = name;
  LOG(LS_INFO) << "SetCaptureName " << name;
  return true;
}

// Takes ownership of a non-null capturer. True means attached, not necessarily running.
bool JanusVideoCapturer::AttachCapturer(cricket::VideoCapturer* c) {
  if (!c) {
    LOG(LS_ERROR) << "AttachCapturer" << ": " << "VideoCapture is null";
    return false;
  }
  rtc::CritScope lock(&lock_);
  // This is the wrapper's own state, which releaseCapture leaves alone. It therefore still says
  // running after the early release in SetCaptureNameHere, and the new camera gets started.
  const cricket::CaptureState state = capture_state();
  releaseCapture();
  capturer_.reset(c);
  if (const std::vector<cricket::VideoFormat>* formats = c->GetSupportedFormats())
    SetSupportedFormats(*formats);
  // Connected before the restart below, so the first frame and state change are not missed.
  c->AddOrUpdateSink(this, Wants());
  c->SignalStateChange.connect(this, &JanusVideoCapturer::OnStateChange);
  // The format is the one kept by the last successful Start; StopHere sets it to null. A wrapper
  // running at 640x480 restarts the new camera at 640x480, a stopped one leaves it idle.
  if ((state == cricket::CS_STARTING || state == cricket::CS_RUNNING) && GetCaptureFormat()) {
    // On the start thread already: switches are run there.
    c->Start(*GetCaptureFormat());
  }
  return true;
}

void JanusVideoCapturer::releaseCapture() {
  rtc::CritScope lock(&lock_);
  if (!capturer_)
    return;
  LOG(LS_INFO) << "StopCapture";
  // The state signal is cut before Stop, so the old camera's stopping is not reported as the
  // wrapper's own.
  capturer_->RemoveSink(this);
  capturer_->SignalStateChange.disconnect(this);
  if (capturer_->IsRunning())
    capturer_->Stop();
  capturer_.reset();
}

bool JanusVideoCapturer::AutoSelectCapture() {
  // The second pass runs on the start thread, where OtherStartThread gives null, so there is one
  // hop at most.
  if (rtc::Thread* t = OtherStartThread())
    return t->Invoke<bool>([this] { return AutoSelectCapture(); });
  rtc::CritScope lock(&lock_);
  if (capturer_)
    return false;
  cricket::DeviceManagerInterface* mgr = JanusDevice::Instance()->dev_mgr();
  std::vector<cricket::Device> devices;
  if (!mgr || !mgr->GetVideoCaptureDevices(&devices))
    return false;
  // Takes the first device that yields a capturer: if the first fails and the second opens, the
  // second is used.
  for (const cricket::Device& device : devices) {
    cricket::VideoCapturer* c = mgr->CreateVideoCapturer(device);
    if (!c)
      continue;
    AttachCapturer(c);
    capture_name_ = device.name;
    LOG(LS_INFO) << "AutoSelectCapture " << device.name;
    return true;
  }
  LOG(LS_ERROR) << "AutoSelectCapture " << devices.size() << " captures, Error";
  return false;
}

std::string JanusVideoCapturer::capture_name() const {
  rtc::CritScope lock(&lock_);
  return capture_name_;
}

int JanusVideoCapturer::GetVideoDevice() {
  std::vector<cricket::Device> devices;
  if (!Enumerate(&devices)) {
    LOG(LS_ERROR) << "Can't enumerate video devices";
    return 0;
  }
  // Looked up by name in a fresh list, so the index of an unchanged camera can move when others
  // come or go; -1 when its name is not listed.
  return IdxByName(devices, capture_name());
}

bool JanusVideoCapturer::SetVideoDevice(int index) {
  std::string name;
  if (!GetDeviceName(index, name)) {
    LOG(LS_ERROR) << "unable to find device with index " << index;
    return false;
  }
  return SetCaptureName(name.c_str());
}

// Called when the recorded thread's queue is destroyed, so that no later Invoke targets a dead
// thread.
void JanusVideoCapturer::resetStartThread() {
  rtc::CritScope lock(&lock_);
  start_thread_ = nullptr;
}

cricket::CaptureState JanusVideoCapturer::Start(const cricket::VideoFormat& format) {
  LOG(LS_INFO) << "Start with " << format.ToString();
  rtc::CritScope lock(&lock_);
  rtc::Thread* current = rtc::Thread::Current();
  // The destruction signal moves along with the pointer, so it is always the recorded thread that
  // is watched.
  if (start_thread_ != current) {
    if (start_thread_)
      start_thread_->SignalQueueDestroyed.disconnect(this);
    start_thread_ = current;
    if (current)
      current->SignalQueueDestroyed.connect(this, &JanusVideoCapturer::resetStartThread);
  }
  // The thread stays recorded even without a camera, so later switches still run on it.
  if (!capturer_)
    return cricket::CS_NO_DEVICE;
  // StopHere removed the sink, so a restart has to add it again; if it is still there, only its
  // wants are updated.
  capturer_->AddOrUpdateSink(this, Wants());
  const cricket::CaptureState result = capturer_->Start(format);
  if (result == cricket::CS_STARTING || result == cricket::CS_RUNNING) {
    // The camera may settle on a format other than the requested one; the actual one is preferred.
    SetCaptureFormat(capturer_->GetCaptureFormat() ? capturer_->GetCaptureFormat() : &format);
    SetCaptureState(result);
  }
  return result;
}

void JanusVideoCapturer::Stop() {
  LOG(LS_INFO) << "Stop";
  if (rtc::Thread* t = OtherStartThread()) {
    t->Invoke<void>([this] { StopHere(); });
    return;
  }
  StopHere();
}

void JanusVideoCapturer::StopHere() {
  rtc::CritScope lock(&lock_);
  if (capturer_) {
    // The capturer is detached but kept, so a later Start can resume the same camera.
    capturer_->RemoveSink(this);
    capturer_->Stop();
    SetCaptureFormat(nullptr);
  }
  if (start_thread_)
    start_thread_->SignalQueueDestroyed.disconnect(this);
  // With no thread recorded, switches run on their caller's thread until the next Start.
  start_thread_ = nullptr;
  SetCaptureState(cricket::CS_STOPPED);
}

void JanusVideoCapturer::OnStateChange(cricket::VideoCapturer* capturer,
                                       cricket::CaptureState state) {
  LOG(LS_INFO) << "OnStateChange" << ": " << "capture " << static_cast<void*>(capturer)
               << ", state " << state;
  rtc::CritScope lock(&lock_);
  // Drops signals from a capturer already replaced, and repeats of the current state.
  if (capturer == capturer_.get() && state != capture_state())
    SetCaptureState(state);
}

void JanusVideoCapturer::OnFrame(const cricket::VideoFrame& frame) {
  // The base overload is named in full because the OnFrame declared in this class hides it.
  cricket::VideoCapturer::OnFrame(this, &frame);
}

bool JanusVideoCapturer::IsRunning() {
  rtc::CritScope lock(&lock_);
  return capturer_ && capturer_->IsRunning();
}

bool JanusVideoCapturer::IsScreencast() const {
  rtc::CritScope lock(&lock_);
  return capturer_ && capturer_->IsScreencast();
}

bool JanusVideoCapturer::GetBestCaptureFormat(const cricket::VideoFormat& desired,
                                              cricket::VideoFormat* best) {
  rtc::CritScope lock(&lock_);
  return capturer_ && capturer_->GetBestCaptureFormat(desired, best);
}

bool JanusVideoCapturer::GetPreferredFourccs(std::vector<uint32_t>* fourccs) {
  if (!fourccs)
    return false;
  fourccs->clear();
  fourccs->insert(fourccs->end(), {cricket::FOURCC_I420, cricket::FOURCC_YV12, cricket::FOURCC_NV12,
                                   cricket::FOURCC_YUY2, cricket::FOURCC_ARGB});
  return true;
}

}  // namespace zelvo_rtc
