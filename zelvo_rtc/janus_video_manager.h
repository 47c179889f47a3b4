#ifndef ZELVO_RTC_JANUS_VIDEO_MANAGER_H_
#define ZELVO_RTC_JANUS_VIDEO_MANAGER_H_

#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/seeta/common.h"
#include "webrtc/base/criticalsection.h"
#include "webrtc/media/base/videoframe.h"
#include "zelvo_rtc/member_stats.h"

namespace seeta {
class FaceAlignment;
class FaceDetection;
}  // namespace seeta

namespace zelvo_rtc {

struct WndRect {
  int x;
  int y;
  int width;
  int height;
};

struct FacePoint {
  double x;
  double y;
};

// One detected face, in pixels of the frame it was found in.
struct FaceInfo {
  int frame_width;
  int frame_height;
  int x;
  int y;
  int width;
  int height;
  FacePoint landmarks[5];
};

// A host window. The manager holds plain pointers, never deletes one, and calls every operation
// under its own lock: an implementation may lock itself inside but must not call back into the
// manager from another thread meanwhile.
class IVideoWnd {
 public:
  IVideoWnd() { name[0] = 0; }

  // A null frame: the stream ended, show nothing.
  virtual void RenderFrame(const cricket::VideoFrame* frame) = 0;
  virtual void GotStats(const MemberStats& stats) { (void)stats; }
  virtual void Clear() = 0;
  virtual bool SetVisible(bool show) = 0;
  virtual bool GetVisible() = 0;
  virtual bool SetRect(WndRect rect) = 0;
  virtual bool GetRect(WndRect& rect) = 0;
  virtual ~IVideoWnd() {}

  // The stream shown, zero-terminated; empty shows none. Written by the manager.
  char name[64];
};

// The host's extra windows of layout style 1.
class IVideoList {
 public:
  virtual int ReserveWindows(int count) = 0;
  virtual int GetListCount() = 0;  // never called by the library
  virtual IVideoWnd* GetListWindow(int i) = 0;

 protected:
  virtual ~IVideoList() {}
};

// The one window manager: windows by index, the stream each shows, the newest frame of every
// stream and optional face tracking per stream.
class IVideoMgr {
 public:
  virtual ~IVideoMgr() {}

  virtual void Setup(int stats, const char* model_folder) = 0;
  virtual int ClearWindows() = 0;
  virtual bool SetWindow(int index, IVideoWnd* wnd) = 0;
  virtual IVideoWnd* GetWindow(int index) = 0;
  virtual bool SetFaceTracker(const char* name, bool enable) = 0;
  virtual int FaceDetect(const char* name) = 0;
  virtual int GetFaceCount(const char* name) = 0;
  virtual bool GetFaceInfo(const char* name, int i, FaceInfo& info) = 0;
  virtual void SetVideoList(IVideoList* list) = 0;
  virtual int RenderFrame(const char* name, const cricket::VideoFrame* frame) = 0;
  virtual int OnGotStats(const char* name, const MemberStats& stats) = 0;
  // A new frame the caller deletes, or null (see VideoMgr).
  virtual cricket::VideoFrame* GetVideoFrame(const char* name, int64_t& time_stamp) = 0;
  virtual bool SetDefaultImage(const char* path) = 0;
  virtual bool AutoLayout(int) = 0;
  virtual bool InitLayout(int style, int count) = 0;
  virtual int GetVideo(const char* name, int after) = 0;
  virtual int GetVideoCount() = 0;
  virtual bool SetVideoName(int index, const char* name) = 0;
  virtual int ClearVideoName() = 0;
  virtual bool SetVideoVisible(int index, bool show) = 0;
  virtual bool GetVideoVisible(int index, bool& show) = 0;
  virtual bool SetVideoRect(int index, WndRect rect) = 0;
  virtual bool GetVideoRect(int index, WndRect& rect) = 0;

  // Never null.
  static IVideoMgr* current();
  // Does nothing: the instance cannot be replaced.
  static void SetInstance(IVideoMgr* mgr);
};

// Face detector and aligner of one stream. The face list has its own lock; one detection runs
// at a time per tracker (a second thread waits). Shared by pointer so a tracker switched off
// during a detection lives until that detection ends.
class FaceTracker {
 public:
  static const char kAlignModel[];
  static const char kDetectModel[];

  FaceTracker();
  virtual ~FaceTracker();

  // Both model files present in `folder`.
  static bool CheckDir(const char* folder);
  virtual bool Init(const char* folder);

  bool GetFace(int i, FaceInfo& info);
  void SetFaces(std::vector<FaceInfo>& faces);
  int face_count();

  // Detects on `frame` under the detection lock; returns the faces stored (see VideoMgr).
  int Detect(const cricket::VideoFrame& frame);

  // Returns the countdown before it is decremented.
  int TakeSkip() { return skip_.fetch_sub(1); }
  void set_skip(int skip) { skip_ = skip; }
  int skip() const { return skip_; }
  int64_t last_time_stamp() const { return last_time_stamp_; }

 protected:
  virtual std::vector<seeta::FaceInfo> DetectBoxes(const seeta::ImageData& image);
  virtual bool Align(const seeta::ImageData& image, const seeta::FaceInfo& box,
                     seeta::FacialLandmark* points);

 private:
  std::unique_ptr<seeta::FaceAlignment> aligner_;
  std::unique_ptr<seeta::FaceDetection> detector_;
  rtc::CriticalSection lock_;
  std::vector<FaceInfo> faces_;
  std::atomic<int> skip_;
  std::atomic<int64_t> last_time_stamp_;
  rtc::CriticalSection detect_lock_;
  std::vector<uint8_t> grey_;
};

// Threading: any thread. The recursive lock guards windows, names, trackers and last frames and
// is held while windows are called; face detection never runs under it.
class VideoMgr : public IVideoMgr {
 public:
  typedef std::shared_ptr<FaceTracker> (*TrackerFactory)();

  VideoMgr();
  ~VideoMgr() override;

  void Setup(int stats, const char* model_folder) override;
  int ClearWindows() override;
  bool SetWindow(int index, IVideoWnd* wnd) override;
  IVideoWnd* GetWindow(int index) override;
  bool SetFaceTracker(const char* name, bool enable) override;
  int FaceDetect(const char* name) override;
  int GetFaceCount(const char* name) override;
  bool GetFaceInfo(const char* name, int i, FaceInfo& info) override;
  void SetVideoList(IVideoList* list) override;
  int RenderFrame(const char* name, const cricket::VideoFrame* frame) override;
  int OnGotStats(const char* name, const MemberStats& stats) override;
  cricket::VideoFrame* GetVideoFrame(const char* name, int64_t& time_stamp) override;
  bool SetDefaultImage(const char* path) override;
  bool AutoLayout(int) override;
  bool InitLayout(int style, int count) override;
  int GetVideo(const char* name, int after) override;
  int GetVideoCount() override;
  bool SetVideoName(int index, const char* name) override;
  int ClearVideoName() override;
  bool SetVideoVisible(int index, bool show) override;
  bool GetVideoVisible(int index, bool& show) override;
  bool SetVideoRect(int index, WndRect rect) override;
  bool GetVideoRect(int index, WndRect& rect) override;

  // Makes the trackers of later SetFaceTracker calls (null: the SeetaFace one).
  void SetTrackerFactory(TrackerFactory factory);

 private:
  std::shared_ptr<FaceTracker> FindTracker(const std::string& name);
  IVideoWnd* FindWindow(int index);

  bool stats_;
  IVideoList* video_list_;
  std::map<int, IVideoWnd*> windows_;
  std::map<std::string, std::shared_ptr<FaceTracker>> trackers_;
  std::string model_folder_;
  rtc::CriticalSection lock_;
  std::map<std::string, std::unique_ptr<cricket::VideoFrame>> last_frames_;
  TrackerFactory factory_;
};

}  // namespace zelvo_rtc

#endif  // ZELVO_RTC_JANUS_VIDEO_MANAGER_H_
