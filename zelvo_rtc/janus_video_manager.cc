/*
 * Routes frames and statistics by stream name to host windows, keeps a copy of each stream's
 * newest frame and runs optional face tracking. In RenderFrame a frame goes first to the stream's
 * FaceTracker, if there is one and its skip countdown has run out, then to the windows of that
 * name, and last into the stored copies. FaceDetect instead pulls the stored copy on demand.
 * Windows, names, trackers and frames share the manager's recursive lock, so methods holding it
 * can call each other; a tracker is fetched as a shared pointer and detects outside that lock.
 */
#include "zelvo_rtc/janus_video_manager.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "platform/seeta/face_alignment.h"
#include "platform/seeta/face_detection.h"
#include "webrtc/base/logging.h"
#include "webrtc/base/timeutils.h"
#include "zelvo_rtc/janus_config.h"

namespace zelvo_rtc {

namespace {

VideoMgr gInstance;

const size_t kModelPathSize = 264;
const int kExplicitDetectSkip = 1024;
const int kAlignBudgetMs = 20;
const int kSkipPerMs = 30;

std::string NameOf(const char* name) { return name ? std::string(name) : std::string(); }

// Joins folder and file into the fixed path buffer; false when it does not fit.
bool ModelPath(const char* folder, const char* file, char (&path)[kModelPathSize]) {
  const int n = snprintf(path, sizeof(path), "%s/%s", folder ? folder : "", file);
  // snprintf returns the length the whole path needs without its terminating zero, so 263
  // characters still fit and 264 are refused.
  return n > 0 && static_cast<size_t>(n) < sizeof(path);
}

bool FileExists(const char* path) {
  struct stat st;
  // A directory of that name does not count; a link to a regular file does, because stat follows
  // links.
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

IVideoMgr* IVideoMgr::current() { return &gInstance; }
void IVideoMgr::SetInstance(IVideoMgr*) {}

// --- FaceTracker ---

const char FaceTracker::kAlignModel[] = "seeta_fa_v1.1.bin";
const char FaceTracker::kDetectModel[] = "seeta_fd_frontal_v1.0.bin";

FaceTracker::FaceTracker() : skip_(0), last_time_stamp_(0) {}
// Defined here because the header only forward-declares the seeta classes, and unique_ptr needs
// their full definitions to delete them.
FaceTracker::~FaceTracker() {}

bool FaceTracker::CheckDir(const char* folder) {
  char path[kModelPathSize];
  // A folder too long for the path buffer counts as missing its files.
  if (!ModelPath(folder, kAlignModel, path) || !FileExists(path)) {
    LOG(LS_INFO) << "skip face_aligin without file " << path;
    return false;
  }
  if (!ModelPath(folder, kDetectModel, path) || !FileExists(path)) {
    LOG(LS_INFO) << "skip face_dectect without file " << path;
    return false;
  }
  return true;
}

bool FaceTracker::Init(const char* folder) {
  if (!CheckDir(folder))
    return false;
  // A countdown of 0 lets the first frame after Init be analysed at once.
  last_time_stamp_ = 0;
  skip_ = 0;
  char path[kModelPathSize];
  // CheckDir has already built both paths from the same folder, so they are known to fit and the
  // results need no second test.
  ModelPath(folder, kAlignModel, path);
  aligner_.reset(new seeta::FaceAlignment(path));
  ModelPath(folder, kDetectModel, path);
  detector_.reset(new seeta::FaceDetection(path));
  detector_->SetMinFaceSize(GetCfgInt("FaceDetect", "MinFaceSize", 80));
  detector_->SetScoreThresh(GetCfgFloat("FaceDetect", "ScoreThresh", 2.0f));
  detector_->SetImagePyramidScaleFactor(GetCfgFloat("FaceDetect", "ImagePyramidScaleFactor", 0.8f));
  const int step_x = GetCfgInt("FaceDetect", "StepX", 4);
  const int step_y = GetCfgInt("FaceDetect", "StepY", 4);
  detector_->SetWindowStep(step_x, step_y);
  return true;
}

bool FaceTracker::GetFace(int i, FaceInfo& info) {
  rtc::CritScope lock(&lock_);
  // Checked under the same lock as the copy, because a detection may have shortened the list since
  // the caller read face_count.
  if (i < 0 || static_cast<size_t>(i) >= faces_.size())
    return false;
  info = faces_[i];
  return true;
}

void FaceTracker::SetFaces(std::vector<FaceInfo>& faces) {
  rtc::CritScope lock(&lock_);
  faces_ = faces;
}

int FaceTracker::face_count() {
  rtc::CritScope lock(&lock_);
  return static_cast<int>(faces_.size());
}

std::vector<seeta::FaceInfo> FaceTracker::DetectBoxes(const seeta::ImageData& image) {
  // Without a successful Init there is no detector, and the frame simply has no faces.
  if (!detector_)
    return {};
  return detector_->Detect(image);
}

bool FaceTracker::Align(const seeta::ImageData& image, const seeta::FaceInfo& box,
                        seeta::FacialLandmark* points) {
  return aligner_ && aligner_->PointDetectLandmarks(image, box, points);
}

int FaceTracker::Detect(const cricket::VideoFrame& frame) {
  // Held for the whole pass, since grey_ is reused between passes. Readers of the face list take
  // only lock_, so they do not wait for a running detection.
  rtc::CritScope detecting(&detect_lock_);
  rtc::scoped_refptr<webrtc::VideoFrameBuffer> buffer = frame.video_frame_buffer();
  if (!buffer)
    return 0;
  const int width = buffer->width();
  const int height = buffer->height();
  const int stride = buffer->stride(webrtc::kYPlane);
  // A stride below the width would make a row copy run into the next row. Returning here leaves
  // the previously stored faces, countdown and time stamp as they were.
  if (width <= 0 || height <= 0 || stride < width)
    return 0;
  // The detector wants packed rows; a padded luma plane is copied row by row.
  grey_.resize(static_cast<size_t>(width) * height);
  const uint8_t* src = buffer->data(webrtc::kYPlane);
  // With width 640 and stride 672, row 1 is read from offset 672 and written at 640, which drops
  // the 32 padding bytes.
  for (int row = 0; row < height; ++row)
    memcpy(&grey_[static_cast<size_t>(row) * width], src + static_cast<size_t>(row) * stride, width);
  seeta::ImageData image(width, height, 1);
  // The image only borrows grey_, so the buffer must not be resized until the last Align call is
  // done.
  image.data = grey_.data();

  const int64_t t0 = rtc::TimeMillis();
  std::vector<seeta::FaceInfo> boxes = DetectBoxes(image);
  std::vector<FaceInfo> faces;
  for (const seeta::FaceInfo& box : boxes) {
    FaceInfo info;
    // If Align fails the face is still reported, with its landmarks left at these zeros.
    memset(&info, 0, sizeof(info));
    info.frame_width = width;
    info.frame_height = height;
    info.x = box.bbox.x;
    info.y = box.bbox.y;
    info.width = box.bbox.width;
    info.height = box.bbox.height;
    seeta::FacialLandmark points[5];
    if (Align(image, box, points)) {
      for (int i = 0; i < 5; ++i) {
        info.landmarks[i].x = points[i].x;
        info.landmarks[i].y = points[i].y;
      }
    }
    faces.push_back(info);
    // The clock started before detection, so a detection that alone took over 20 ms leaves just
    // the first face; further boxes are dropped. The test comes after the push, so a non-empty
    // result keeps at least one.
    if (rtc::TimeMillis() - t0 > kAlignBudgetMs) {
      LOG(LS_VERBOSE) << "facedetect high cpu usage!";
      break;
    }
  }
  // The list is replaced in one step, so readers see either the previous pass or this one, never a
  // mixture.
  SetFaces(faces);
  // One frame is skipped for each full 30 ms spent. After 95 ms the countdown is 3: TakeSkip gives
  // 3, 2, 1 for the next three frames, and the fourth gets 0 and is analysed. A pass under 30 ms
  // skips none.
  skip_ = static_cast<int>((rtc::TimeMillis() - t0) / kSkipPerMs);
  // Lets FaceDetect recognise a frame that has already been analysed.
  last_time_stamp_ = frame.GetTimeStamp();
  return static_cast<int>(faces.size());
}

// --- VideoMgr ---

VideoMgr::VideoMgr() : stats_(false), video_list_(nullptr), factory_(nullptr) {}

VideoMgr::~VideoMgr() {}

void VideoMgr::SetTrackerFactory(TrackerFactory factory) {
  rtc::CritScope lock(&lock_);
  factory_ = factory;
}

void VideoMgr::Setup(int stats, const char* model_folder) {
  LOG(LS_INFO) << "Setup " << stats << ", " << model_folder;
  rtc::CritScope lock(&lock_);
  stats_ = stats != 0;
  // A folder lacking either model leaves the earlier one in force. A new folder matters only to
  // trackers enabled later; existing ones keep the models they loaded.
  if (model_folder && FaceTracker::CheckDir(model_folder))
    model_folder_ = model_folder;
  else
    LOG(LS_INFO) << "skip setup modal " << model_folder;
}

int VideoMgr::ClearWindows() {
  rtc::CritScope lock(&lock_);
  const int n = static_cast<int>(windows_.size());
  LOG(LS_INFO) << "ClearWindows Clear " << n << " windows";
  // Only the pointers are forgotten; trackers and stored frames stay.
  windows_.clear();
  return n;
}

bool VideoMgr::SetWindow(int index, IVideoWnd* wnd) {
  if (index < 0) {
    LOG(LS_INFO) << "SetWindow idx args " << index << " error, must >= 0";
    return false;
  }
  LOG(LS_INFO) << "SetWindow idx:" << index << ", wnd=" << static_cast<void*>(wnd);
  rtc::CritScope lock(&lock_);
  // Null is accepted: the index then counts in GetVideoCount but is passed over when frames and
  // statistics are handed out.
  windows_[index] = wnd;
  return true;
}

// Takes no lock itself, so callers must hold lock_. An index never set and one set to null look
// the same.
IVideoWnd* VideoMgr::FindWindow(int index) {
  auto it = windows_.find(index);
  return it == windows_.end() ? nullptr : it->second;
}

IVideoWnd* VideoMgr::GetWindow(int index) {
  rtc::CritScope lock(&lock_);
  return FindWindow(index);
}

void VideoMgr::SetVideoList(IVideoList* list) {
  LOG(LS_INFO) << "SetVideoList " << static_cast<void*>(list);
  rtc::CritScope lock(&lock_);
  video_list_ = list;
}

std::shared_ptr<FaceTracker> VideoMgr::FindTracker(const std::string& name) {
  rtc::CritScope lock(&lock_);
  auto it = trackers_.find(name);
  return it == trackers_.end() ? nullptr : it->second;
}

bool VideoMgr::SetFaceTracker(const char* name_in, bool enable) {
  const std::string name = NameOf(name_in);
  rtc::CritScope lock(&lock_);
  bool result;
  auto it = trackers_.find(name);
  // For a new name with usable models, the calls on, on, off, off return true, false, true, true:
  // enabling twice keeps the running tracker and reports false, while disabling reports true even
  // for an unknown name.
  if (enable) {
    if (it != trackers_.end()) {
      result = false;
    } else {
      std::shared_ptr<FaceTracker> tracker =
          factory_ ? factory_() : std::make_shared<FaceTracker>();
      result = tracker && tracker->Init(model_folder_.c_str());
      // A tracker enters the map only after Init succeeded, so FindTracker never hands out one
      // whose Init failed.
      if (result) {
        trackers_[name] = tracker;
      } else {
        LOG(LS_WARNING) << name << " enable FaceTracker error, Init with model " << model_folder_;
      }
    }
  } else {
    if (it == trackers_.end())
      LOG(LS_WARNING) << name << " disable FaceTracker error not exist";
    else
      trackers_.erase(it);
    result = true;
  }
  LOG(LS_INFO) << "SetFaceTracker " << name << ", " << enable << " return " << result;
  return result;
}

int VideoMgr::FaceDetect(const char* name_in) {
  const std::string name = NameOf(name_in);
  std::shared_ptr<FaceTracker> tracker = FindTracker(name);
  if (!tracker) {
    // The result is not needed: false may also mean another thread has just enabled a tracker, so
    // the second lookup decides. The tracker stays in the map, and RenderFrame keeps using it
    // until it is disabled.
    SetFaceTracker(name.c_str(), true);
    tracker = FindTracker(name);
    if (!tracker)
      return 0;
  }
  // Holds off RenderFrame's own detection while this one works; a finished Detect replaces the
  // value with its own countdown. If no new frame is found below, it stays, and the next 1024
  // rendered frames pass without detection.
  tracker->set_skip(kExplicitDetectSkip);
  int64_t time_stamp = tracker->last_time_stamp();
  std::unique_ptr<cricket::VideoFrame> frame(GetVideoFrame(name.c_str(), time_stamp));
  // Null means no stored frame or one already analysed; either way the faces of the last detection
  // stand.
  if (!frame)
    return tracker->face_count();
  return tracker->Detect(*frame);
}

int VideoMgr::GetFaceCount(const char* name) {
  std::shared_ptr<FaceTracker> tracker = FindTracker(NameOf(name));
  // -1 means the stream has no tracker, 0 a tracker that holds no faces.
  return tracker ? tracker->face_count() : -1;
}

bool VideoMgr::GetFaceInfo(const char* name, int i, FaceInfo& info) {
  std::shared_ptr<FaceTracker> tracker = FindTracker(NameOf(name));
  return tracker && tracker->GetFace(i, info);
}

int VideoMgr::RenderFrame(const char* name_in, const cricket::VideoFrame* frame) {
  const std::string name = NameOf(name_in);
  if (frame) {
    std::shared_ptr<FaceTracker> tracker = FindTracker(name);
    // Runs before the lock is taken, so a slow detection does not hold up other streams, and
    // before drawing, so windows can already query the new faces.
    if (tracker && tracker->TakeSkip() <= 0)
      tracker->Detect(*frame);
  }
  rtc::CritScope lock(&lock_);
  int count = 0;
  for (auto& entry : windows_) {
    IVideoWnd* wnd = entry.second;
    if (wnd && name == wnd->name) {
      wnd->RenderFrame(frame);
      ++count;
    }
  }
  // The copy is kept even when no window shows the stream, so GetVideoFrame and FaceDetect work
  // without one. A null frame ends the stream and drops its copy.
  if (frame)
    last_frames_[name].reset(frame->Copy());
  else
    last_frames_.erase(name);
  return count;
}

int VideoMgr::OnGotStats(const char* name_in, const MemberStats& stats) {
  if (!stats_)
    return 0;
  const std::string name = NameOf(name_in);
  rtc::CritScope lock(&lock_);
  int count = 0;
  for (auto& entry : windows_) {
    IVideoWnd* wnd = entry.second;
    if (wnd && name == wnd->name) {
      wnd->GotStats(stats);
      ++count;
    }
  }
  return count;
}

// time_stamp carries what the caller already has and returns what it now has. With 4000 stored,
// passing 0 yields a copy and 4000; passing 4000 again yields null and leaves it unchanged.
// Without a stored frame it becomes -1.
cricket::VideoFrame* VideoMgr::GetVideoFrame(const char* name, int64_t& time_stamp) {
  rtc::CritScope lock(&lock_);
  auto it = last_frames_.find(NameOf(name));
  if (it == last_frames_.end() || !it->second) {
    time_stamp = -1;
    return nullptr;
  }
  if (it->second->GetTimeStamp() == time_stamp)
    return nullptr;
  time_stamp = it->second->GetTimeStamp();
  return it->second->Copy();
}

bool VideoMgr::SetDefaultImage(const char*) {
  LOG(LS_INFO) << "SetDefaultImage" << ": " << "unimplement";
  return false;
}

bool VideoMgr::AutoLayout(int) {
  LOG(LS_INFO) << "AutoLayout" << ": " << "unimplement";
  return false;
}

bool VideoMgr::InitLayout(int style, int count) {
  LOG(LS_INFO) << "InitLayout " << style << "," << count;
  // Style 0 changes no window; a count other than 2 is logged but still returns true.
  if (style == 0) {
    const int n = GetVideoCount();
    if (n != 2)
      LOG(LS_WARNING) << "video size unmatched, must be 2, now is " << n;
    return true;
  }
  if (style != 1) {
    LOG(LS_WARNING) << "unsupport style " << style;
    return false;
  }
  rtc::CritScope lock(&lock_);
  if (count < 2 || !video_list_) {
    LOG(LS_WARNING) << "args error: video_list_=" << static_cast<void*>(video_list_)
                    << ",count=" << count;
    return false;
  }
  // Window 0 is the host's main one and has to be saved, because clearing the map would lose it.
  IVideoWnd* first = FindWindow(0);
  windows_.clear();
  SetWindow(0, first);
  // For a count of 4 the list reserves 3 windows, and its entries 0 to 2 become windows 1 to 3.
  video_list_->ReserveWindows(count - 1);
  for (int i = 0; i <= count - 2; ++i)
    SetWindow(i + 1, video_list_->GetListWindow(i));
  return true;
}

int VideoMgr::GetVideo(const char* name_in, int after) {
  const std::string name = NameOf(name_in);
  rtc::CritScope lock(&lock_);
  // The search resumes behind the given index, or from the start if that index is not in the map.
  // For a stream in windows 1 and 4, passing -1, 1 and 4 in turn gives 1, 4 and -1.
  auto it = windows_.find(after);
  it = it == windows_.end() ? windows_.begin() : std::next(it);
  for (; it != windows_.end(); ++it) {
    if (it->second && name == it->second->name)
      return it->first;
  }
  LOG(LS_WARNING) << "GetVideo unable to find video with name " << name;
  return -1;
}

int VideoMgr::GetVideoCount() {
  rtc::CritScope lock(&lock_);
  return static_cast<int>(windows_.size());
}

bool VideoMgr::SetVideoName(int index, const char* name) {
  rtc::CritScope lock(&lock_);
  IVideoWnd* wnd = FindWindow(index);
  if (!wnd) {
    LOG(LS_WARNING) << "SetVideoName index out of range " << index;
    return false;
  }
  LOG(LS_INFO) << "SetVideoName index " << index << ",name " << name;
  if (name && name[0]) {
    // Names are cut at 63 characters; strncpy writes no zero when the text fills the space, hence
    // the explicit one.
    strncpy(wnd->name, name, sizeof(wnd->name) - 1);
    wnd->name[sizeof(wnd->name) - 1] = 0;
  } else {
    // Must come before the name is emptied, as the name is the key. The copy goes even if another
    // window shows the stream, and the next rendered frame stores a new one.
    last_frames_.erase(wnd->name);
    wnd->name[0] = 0;
    wnd->Clear();
  }
  return true;
}

int VideoMgr::ClearVideoName() {
  rtc::CritScope lock(&lock_);
  int n = 0;
  for (auto& entry : windows_) {
    IVideoWnd* wnd = entry.second;
    if (wnd && wnd->name[0]) {
      wnd->name[0] = 0;
      wnd->Clear();
      ++n;
    }
  }
  // Drops the stored frames of streams without a window too; trackers are left alone.
  last_frames_.clear();
  LOG(LS_INFO) << "ClearVideoName return " << n;
  return n;
}

bool VideoMgr::SetVideoVisible(int index, bool show) {
  rtc::CritScope lock(&lock_);
  IVideoWnd* wnd = FindWindow(index);
  if (!wnd) {
    LOG(LS_WARNING) << "SetVideoVisible index out of range " << index;
    return false;
  }
  LOG(LS_INFO) << "SetVideoVisible index " << index << ",bShow " << show;
  // The window's own answer is not passed on: true means only that the window exists.
  wnd->SetVisible(show);
  return true;
}

bool VideoMgr::GetVideoVisible(int index, bool& show) {
  rtc::CritScope lock(&lock_);
  IVideoWnd* wnd = FindWindow(index);
  if (!wnd) {
    LOG(LS_WARNING) << "GetVideoVisible index out of range " << index;
    return false;
  }
  show = wnd->GetVisible();
  return true;
}

bool VideoMgr::SetVideoRect(int index, WndRect rect) {
  rtc::CritScope lock(&lock_);
  IVideoWnd* wnd = FindWindow(index);
  if (!wnd) {
    LOG(LS_WARNING) << "SetVideoRect index out of range " << index;
    return false;
  }
  LOG(LS_INFO) << "SetVideoRect index " << index << ",rect[ " << rect.x << ", " << rect.y << " "
               << rect.width << "x" << rect.height << "]";
  wnd->SetRect(rect);
  return true;
}

bool VideoMgr::GetVideoRect(int index, WndRect& rect) {
  rtc::CritScope lock(&lock_);
  IVideoWnd* wnd = FindWindow(index);
  if (!wnd) {
    LOG(LS_WARNING) << "GetVideoRect index out of range " << index;
    return false;
  }
  // Unlike SetVideoRect, this returns the window's own result, so false can also come from the
  // window.
  return wnd->GetRect(rect);
}

}  // namespace zelvo_rtc
