/*
 * Checks VideoMgr, which keeps windows under integer indices and routes frames, statistics and
 * face tracking by video name. A rendered frame goes to the windows with that name, is kept as the
 * name's last frame, and is shown to the name's face tracker if there is one. Fake windows, a fake
 * window list and a fake tracker record what reaches them, so delivery, order and counts can be
 * compared exactly. The tests own these windows and hand the manager plain pointers.
 */
#include "zelvo_rtc/janus_video_manager.h"

#include <string.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/zelvo_rtc/video/log_capture.h"
#include "webrtc/media/base/webrtcvideoframe.h"

namespace zelvo_rtc {
namespace {

// A host window that records what the manager does to it; `log` is shared between windows so
// the order of deliveries across windows can be checked.
class FakeWnd : public IVideoWnd {
 public:
  // `log` may be null, as it is for the windows of FakeList, and then deliveries are recorded in
  // the window alone.
  FakeWnd(int id, std::vector<int>* log) : id_(id), log_(log) {}

  void RenderFrame(const cricket::VideoFrame* frame) override {
    frames.push_back(frame ? frame->GetTimeStamp() : -1);
    if (log_)
      log_->push_back(id_);
  }
  void GotStats(const MemberStats& stats) override { last_send_bytes = stats.send_bytes; ++stats_calls; }
  void Clear() override { ++clears; }
  bool SetVisible(bool show) override { visible = show; return true; }
  bool GetVisible() override { return visible; }
  bool SetRect(WndRect r) override { rect = r; return true; }
  // Fills `r` even when it reports failure, so a test can flip `rect_ok` and check that the
  // manager passes the result on.
  bool GetRect(WndRect& r) override { r = rect; return rect_ok; }

  std::vector<int64_t> frames;  // time stamps; -1 for a null frame
  int clears = 0;
  int stats_calls = 0;
  int64_t last_send_bytes = 0;
  bool visible = false;
  bool rect_ok = true;
  WndRect rect{0, 0, 0, 0};

 private:
  int id_;
  std::vector<int>* log_;
};

class FakeList : public IVideoList {
 public:
  explicit FakeList(int n) {
    for (int i = 0; i < n; ++i)
      wnds.emplace_back(new FakeWnd(100 + i, nullptr));
  }
  // Grants the full request and creates nothing; the windows come from the constructor. A test
  // must therefore ask for no more than the list was built with.
  int ReserveWindows(int count) override { reserved = count; return count; }
  int GetListCount() override { return static_cast<int>(wnds.size()); }
  IVideoWnd* GetListWindow(int i) override { return wnds[i].get(); }

  std::vector<std::unique_ptr<FakeWnd>> wnds;
  int reserved = -1;
};

std::unique_ptr<cricket::WebRtcVideoFrame> MakeFrame(int64_t ts, int w = 64, int h = 48) {
  std::unique_ptr<cricket::WebRtcVideoFrame> frame(new cricket::WebRtcVideoFrame());
  frame->InitToEmptyBuffer(w, h, ts);
  // Fills whole rows including padding. The cast comes before the multiplication, so the size is
  // computed as size_t.
  memset(frame->GetYPlane(), 0x80, static_cast<size_t>(frame->GetYPitch()) * h);
  return frame;
}

class VideoMgrTest : public ::testing::Test {
 protected:
  // The index doubles as the window's id, so `order_` can be read directly as a list of indices. A
  // null name leaves the window unnamed, which is a case of its own in routing.
  FakeWnd* AddWnd(int index, const char* name) {
    wnds_.emplace_back(new FakeWnd(index, &order_));
    FakeWnd* wnd = wnds_.back().get();
    EXPECT_TRUE(mgr_.SetWindow(index, wnd));
    if (name) {
      EXPECT_TRUE(mgr_.SetVideoName(index, name));
    }
    return wnd;
  }

  VideoMgr mgr_;
  std::vector<std::unique_ptr<FakeWnd>> wnds_;
  std::vector<int> order_;
};

TEST(VideoMgrInstance, CurrentIsTheOneInstanceAndCannotBeReplaced) {
  // Asking for the current instance first makes it exist, so the later SetInstance meets an
  // occupied slot and has no effect.
  IVideoMgr* first = IVideoMgr::current();
  ASSERT_NE(first, nullptr);
  VideoMgr other;
  IVideoMgr::SetInstance(&other);
  EXPECT_EQ(IVideoMgr::current(), first);
}

// Windows are added as 5, 2, 3, 4 but must be served by index, hence 2 before 5. The name 420
// guards against prefix matching.
TEST_F(VideoMgrTest, FramesFanOutByExactNameInIndexOrder) {
  FakeWnd* b = AddWnd(5, "42");
  FakeWnd* a = AddWnd(2, "42");
  FakeWnd* other = AddWnd(3, "420");
  FakeWnd* unnamed = AddWnd(4, nullptr);
  // An entry may exist without a window. It gets no frames but is included in the count of 5 at
  // the end.
  ASSERT_TRUE(mgr_.SetWindow(7, nullptr));

  auto frame = MakeFrame(1000);
  EXPECT_EQ(mgr_.RenderFrame("42", frame.get()), 2);
  EXPECT_EQ(order_, (std::vector<int>{2, 5}));
  EXPECT_EQ(a->frames, (std::vector<int64_t>{1000}));
  EXPECT_EQ(b->frames, (std::vector<int64_t>{1000}));
  EXPECT_TRUE(other->frames.empty());
  EXPECT_TRUE(unnamed->frames.empty());

  // The empty name reaches exactly the windows without a name.
  EXPECT_EQ(mgr_.RenderFrame("", frame.get()), 1);
  EXPECT_EQ(unnamed->frames.size(), 1u);
  // A null name is treated like the empty one.
  EXPECT_EQ(mgr_.RenderFrame(nullptr, frame.get()), 1);

  // A null frame clears the windows of the name and drops its last frame.
  int64_t ts = 0;
  // `ts` goes in as the time stamp the caller already has and comes out as that of the returned
  // frame. The caller owns the result.
  std::unique_ptr<cricket::VideoFrame> kept(mgr_.GetVideoFrame("42", ts));
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(mgr_.RenderFrame("42", nullptr), 2);
  EXPECT_EQ(a->frames.back(), -1);
  EXPECT_EQ(b->frames.back(), -1);
  ts = 0;
  EXPECT_EQ(mgr_.GetVideoFrame("42", ts), nullptr);
  // -1 tells "no frame is kept" apart from "nothing newer", where `ts` stays as it was.
  EXPECT_EQ(ts, -1);
  EXPECT_EQ(mgr_.GetVideoCount(), 5);
}

TEST_F(VideoMgrTest, LastFrameSharesPixelsAndIsReturnedOncePerTimeStamp) {
  AddWnd(0, "cam");
  auto frame = MakeFrame(111);
  mgr_.RenderFrame("cam", frame.get());

  int64_t ts = 0;
  std::unique_ptr<cricket::VideoFrame> first(mgr_.GetVideoFrame("cam", ts));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(ts, 111);
  // The same buffer pointer proves that keeping a frame copies no pixels.
  EXPECT_EQ(first->video_frame_buffer().get(), frame->video_frame_buffer().get());

  // `ts` is now 111, equal to the kept frame's stamp, so there is nothing new to hand out.
  EXPECT_EQ(mgr_.GetVideoFrame("cam", ts), nullptr);
  EXPECT_EQ(ts, 111);

  auto next = MakeFrame(222);
  mgr_.RenderFrame("cam", next.get());
  std::unique_ptr<cricket::VideoFrame> second(mgr_.GetVideoFrame("cam", ts));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(ts, 222);

  // The kept frame outlives the producer's frame.
  next.reset();
  // Going back to 0 fetches frame 222 a second time: what was already seen is tracked by the
  // caller's `ts`, not by the manager.
  ts = 0;
  std::unique_ptr<cricket::VideoFrame> again(mgr_.GetVideoFrame("cam", ts));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->GetYPlane()[0], 0x80);

  ts = 5;
  EXPECT_EQ(mgr_.GetVideoFrame("unknown", ts), nullptr);
  EXPECT_EQ(ts, -1);
}

TEST_F(VideoMgrTest, VideoNamesAreCutAndEmptyNamesClear) {
  FakeWnd* w0 = AddWnd(0, "42");
  FakeWnd* w1 = AddWnd(1, "42");
  const std::string long_name(70, 'n');
  EXPECT_TRUE(mgr_.SetVideoName(1, long_name.c_str()));
  // Of 70 characters, 63 remain, and the call still succeeds.
  EXPECT_EQ(std::string(w1->name), long_name.substr(0, 63));
  EXPECT_TRUE(mgr_.SetVideoName(1, "42"));

  auto frame = MakeFrame(7);
  mgr_.RenderFrame("42", frame.get());
  LogCapture log;
  // An empty name is a valid request: it clears the picture and makes the window unnamed.
  EXPECT_TRUE(mgr_.SetVideoName(0, ""));
  EXPECT_EQ(w0->clears, 1);
  EXPECT_EQ(w0->name[0], 0);
  EXPECT_TRUE(log.Has("SetVideoName index 0,name "));
  // The last frame is gone although window 1 still shows 42, until 42's next frame.
  int64_t ts = 0;
  EXPECT_EQ(mgr_.GetVideoFrame("42", ts), nullptr);
  EXPECT_EQ(ts, -1);
  mgr_.RenderFrame("42", frame.get());
  ts = 0;
  std::unique_ptr<cricket::VideoFrame> back(mgr_.GetVideoFrame("42", ts));
  EXPECT_NE(back, nullptr);
  // Window 0 got the first frame of 42 but not the second, since it had lost the name by then.
  EXPECT_EQ(w0->frames.size(), 1u);

  EXPECT_FALSE(mgr_.SetVideoName(9, "x"));
  EXPECT_TRUE(log.Has("SetVideoName index out of range 9"));
}

TEST_F(VideoMgrTest, ClearVideoNameCountsNamedWindowsAndDropsFrames) {
  FakeWnd* a = AddWnd(0, "a");
  FakeWnd* unnamed = AddWnd(1, nullptr);
  AddWnd(2, "b");
  auto frame = MakeFrame(3);
  mgr_.RenderFrame("a", frame.get());
  // Counts the windows that had a name, here 0 and 2; the unnamed window 1 is neither counted nor
  // cleared.
  EXPECT_EQ(mgr_.ClearVideoName(), 2);
  EXPECT_EQ(a->clears, 1);
  EXPECT_EQ(unnamed->clears, 0);
  int64_t ts = 0;
  EXPECT_EQ(mgr_.GetVideoFrame("a", ts), nullptr);
  // Unlike ClearVideoName, this counts entries whether named or not, and removes them.
  EXPECT_EQ(mgr_.ClearWindows(), 3);
  EXPECT_EQ(mgr_.GetVideoCount(), 0);
  EXPECT_EQ(mgr_.GetWindow(0), nullptr);
}

TEST_F(VideoMgrTest, WindowEntriesAndSearch) {
  LogCapture log;
  EXPECT_FALSE(mgr_.SetWindow(-1, nullptr));
  EXPECT_TRUE(log.Has("SetWindow idx args -1 error, must >= 0"));
  // A null window is accepted and still creates an entry, so GetWindow(3) can't tell it from an
  // index that was never set.
  EXPECT_TRUE(mgr_.SetWindow(3, nullptr));
  EXPECT_EQ(mgr_.GetVideoCount(), 1);
  EXPECT_EQ(mgr_.GetWindow(3), nullptr);

  FakeWnd* w1 = AddWnd(1, "s");
  AddWnd(4, "s");
  AddWnd(6, "t");
  EXPECT_EQ(mgr_.GetWindow(1), w1);
  EXPECT_EQ(mgr_.GetVideo("s", 5), 1);   // no entry 5: from the lowest index
  // The search begins after the given index, so starting at a match finds the next one.
  EXPECT_EQ(mgr_.GetVideo("s", 1), 4);
  EXPECT_EQ(mgr_.GetVideo("s", 3), 4);   // the empty entry 3 is a start point too
  // Nothing named s lies behind 4, and the search doesn't wrap round to 1.
  EXPECT_EQ(mgr_.GetVideo("s", 4), -1);
  // -7 is no entry, so the search covers the lowest index onwards and reaches 6.
  EXPECT_EQ(mgr_.GetVideo("t", -7), 6);
  EXPECT_TRUE(log.Has("GetVideo unable to find video with name s"));
}

TEST_F(VideoMgrTest, VisibilityAndRectangles) {
  FakeWnd* w = AddWnd(2, nullptr);
  LogCapture log;
  EXPECT_TRUE(mgr_.SetVideoVisible(2, true));
  EXPECT_TRUE(w->visible);
  EXPECT_TRUE(log.Has("SetVideoVisible index 2,bShow 1"));
  bool show = false;
  EXPECT_TRUE(mgr_.GetVideoVisible(2, show));
  EXPECT_TRUE(show);

  EXPECT_TRUE(mgr_.SetVideoRect(2, WndRect{1, 2, 320, 240}));
  EXPECT_TRUE(log.Has("SetVideoRect index 2,rect[ 1, 2 320x240]"));
  WndRect r{0, 0, 0, 0};
  EXPECT_TRUE(mgr_.GetVideoRect(2, r));
  EXPECT_EQ(r.width, 320);
  // The entry exists, but the window itself reports failure, and that must reach the caller.
  w->rect_ok = false;
  EXPECT_FALSE(mgr_.GetVideoRect(2, r));

  // Index 0 has no entry here, as the one window sits at 2. The four calls must fail and log under
  // their own names.
  EXPECT_FALSE(mgr_.SetVideoVisible(0, true));
  EXPECT_FALSE(mgr_.GetVideoVisible(0, show));
  EXPECT_FALSE(mgr_.SetVideoRect(0, r));
  EXPECT_FALSE(mgr_.GetVideoRect(0, r));
  for (const char* op : {"SetVideoVisible", "GetVideoVisible", "SetVideoRect", "GetVideoRect"})
    EXPECT_TRUE(log.Has(std::string(op) + " index out of range 0")) << op;
}

TEST_F(VideoMgrTest, StatisticsOnlyWhenSetUpWithThem) {
  FakeWnd* w = AddWnd(0, "m");
  MemberStats stats;
  stats.send_bytes = 99;
  // The first argument switches statistics: with 0 they are dropped before reaching a window, so
  // the result is 0 although one window matches. Setup may be called again to change this.
  mgr_.Setup(0, nullptr);
  EXPECT_EQ(mgr_.OnGotStats("m", stats), 0);
  EXPECT_EQ(w->stats_calls, 0);
  mgr_.Setup(1, nullptr);
  EXPECT_EQ(mgr_.OnGotStats("m", stats), 1);
  EXPECT_EQ(w->last_send_bytes, 99);
  EXPECT_EQ(mgr_.OnGotStats("x", stats), 0);
}

TEST_F(VideoMgrTest, Layouts) {
  // One InitLayout call that installs no new windows, with its expected result and a piece of the
  // log line that tells which check was met.
  struct Case {
    int style;
    int count;
    bool with_list;
    bool result;
    const char* line;
  };
  // Style 1 needs a list and more than one window, and style 2 is refused even with a list. Style
  // 0 differs: a count mismatch is logged, yet the result is true.
  const Case cases[] = {
      {1, 1, false, false, "args error: video_list_="},
      {1, 3, false, false, "args error: video_list_="},
      {1, 1, true, false, ",count=1"},
      {2, 3, true, false, "unsupport style 2"},
      {0, 0, false, true, "video size unmatched, must be 2, now is 3"},
  };
  AddWnd(0, nullptr);
  AddWnd(1, nullptr);
  AddWnd(2, nullptr);
  FakeList list(4);
  for (const Case& c : cases) {
    // A fresh manager per case keeps a list set in one case from leaking into the next.
    VideoMgr mgr;
    for (int i = 0; i < 3; ++i)
      mgr.SetWindow(i, wnds_[i].get());
    if (c.with_list)
      mgr.SetVideoList(&list);
    LogCapture log;
    EXPECT_EQ(mgr.InitLayout(c.style, c.count), c.result) << c.style << "," << c.count;
    EXPECT_TRUE(log.Has(c.line)) << c.line;
    // None of these cases may alter the three windows already set.
    EXPECT_EQ(mgr.GetVideoCount(), 3);
  }

  // Style 1 keeps window 0 and takes the rest from the list.
  mgr_.SetVideoList(&list);
  // Three windows in total minus the kept one makes 2 to reserve. Indices 1 and 2 then point at
  // the list's first two windows instead of the old ones, and the list's other two stay unused.
  EXPECT_TRUE(mgr_.InitLayout(1, 3));
  EXPECT_EQ(list.reserved, 2);
  EXPECT_EQ(mgr_.GetVideoCount(), 3);
  EXPECT_EQ(mgr_.GetWindow(0), wnds_[0].get());
  EXPECT_EQ(mgr_.GetWindow(1), list.wnds[0].get());
  EXPECT_EQ(mgr_.GetWindow(2), list.wnds[1].get());

  EXPECT_FALSE(mgr_.SetDefaultImage("x.png"));
  EXPECT_FALSE(mgr_.AutoLayout(1));
}

// A tracker whose detector takes a set time and finds one face per call.
class SlowTracker : public FaceTracker {
 public:
  // Static, because the manager creates the tracker through the factory and the test never holds
  // the object. The values outlive a test, so the fixture has to reset those that matter.
  static int delay_ms;
  static int detections;
  static int last_width;
  static std::vector<uint8_t> last_row1;

  bool Init(const char*) override { return true; }

 protected:
  std::vector<seeta::FaceInfo> DetectBoxes(const seeta::ImageData& image) override {
    ++detections;
    last_width = image.width;
    // Copies the second row, assuming rows lie back to back without padding; the image must have
    // at least two rows.
    last_row1.assign(image.data + image.width, image.data + 2 * image.width);
    // Makes the detection look expensive, which is what the manager's frame skipping reacts to.
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    seeta::FaceInfo box;
    box.bbox.x = 1;
    box.bbox.y = 2;
    box.bbox.width = 10;
    box.bbox.height = 12;
    return {box};
  }
  bool Align(const seeta::ImageData&, const seeta::FaceInfo&, seeta::FacialLandmark* p) override {
    // Gives point i the position (i, 2i), so a test can tell the points apart: point 4 is (4, 8).
    for (int i = 0; i < 5; ++i) {
      p[i].x = i;
      p[i].y = 2 * i;
    }
    return true;
  }
};
int SlowTracker::delay_ms = 0;
int SlowTracker::detections = 0;
int SlowTracker::last_width = 0;
std::vector<uint8_t> SlowTracker::last_row1;

std::shared_ptr<FaceTracker> MakeSlowTracker() { return std::make_shared<SlowTracker>(); }

class FaceTrackingTest : public VideoMgrTest {
 protected:
  // Resets the shared counters and installs the fake, so that enabling a tracker works without
  // model files.
  void SetUp() override {
    SlowTracker::delay_ms = 0;
    SlowTracker::detections = 0;
    mgr_.SetTrackerFactory(&MakeSlowTracker);
  }
};

// Built on the plain fixture, so the fake tracker isn't installed and the missing model files
// count.
TEST_F(VideoMgrTest, TrackingNeedsTheModelFiles) {
  LogCapture log;
  mgr_.Setup(0, "/nonexistent/models");
  EXPECT_TRUE(log.Has("skip setup modal /nonexistent/models"));
  EXPECT_TRUE(log.Has("skip face_aligin without file /nonexistent/models/seeta_fa_v1.1.bin"));
  EXPECT_FALSE(mgr_.SetFaceTracker("cam", true));
  EXPECT_TRUE(log.Has("cam enable FaceTracker error, Init with model "));
  EXPECT_TRUE(log.Has("SetFaceTracker cam, 1 return 0"));
  // -1 means that the name has no tracker; 0 would mean a tracker without faces.
  EXPECT_EQ(mgr_.GetFaceCount("cam"), -1);
  EXPECT_EQ(mgr_.FaceDetect("cam"), 0);
  // A folder too long for the path buffer is refused, not cut.
  const std::string long_folder(300, 'd');
  EXPECT_FALSE(FaceTracker::CheckDir(long_folder.c_str()));
}

TEST_F(FaceTrackingTest, EnableDisableAndCounts) {
  LogCapture log;
  EXPECT_TRUE(mgr_.SetFaceTracker("cam", true));
  // Enabling twice is refused, but the existing tracker stays, as the count of 0 shows.
  EXPECT_FALSE(mgr_.SetFaceTracker("cam", true));
  EXPECT_EQ(mgr_.GetFaceCount("cam"), 0);
  FaceInfo info;
  EXPECT_FALSE(mgr_.GetFaceInfo("cam", 0, info));
  // Disabling a tracker that doesn't exist logs an error and still returns true, since the wanted
  // state is reached.
  EXPECT_TRUE(mgr_.SetFaceTracker("other", false));
  EXPECT_TRUE(log.Has("other disable FaceTracker error not exist"));
  EXPECT_TRUE(log.Has("SetFaceTracker other, 0 return 1"));
  EXPECT_TRUE(mgr_.SetFaceTracker("cam", false));
  EXPECT_EQ(mgr_.GetFaceCount("cam"), -1);
  EXPECT_FALSE(mgr_.GetFaceInfo("cam", 0, info));
}

TEST_F(FaceTrackingTest, SlowDetectionSkipsFramesAndStopsAligning) {
  ASSERT_TRUE(mgr_.SetFaceTracker("cam", true));
  SlowTracker::delay_ms = 100;  // 100 / 30: the next 3 frames skip detection
  LogCapture log;
  auto frame = MakeFrame(1);
  mgr_.RenderFrame("cam", frame.get());
  EXPECT_EQ(SlowTracker::detections, 1);
  EXPECT_TRUE(log.Has("facedetect high cpu usage!"));
  SlowTracker::delay_ms = 0;
  // These three frames use up the skip count left by the slow detection; the fourth is examined
  // again.
  for (int i = 0; i < 3; ++i)
    mgr_.RenderFrame("cam", frame.get());
  EXPECT_EQ(SlowTracker::detections, 1);
  mgr_.RenderFrame("cam", frame.get());
  EXPECT_EQ(SlowTracker::detections, 2);
  // A fast detection examines every frame.
  mgr_.RenderFrame("cam", frame.get());
  EXPECT_EQ(SlowTracker::detections, 3);

  ASSERT_EQ(mgr_.GetFaceCount("cam"), 1);
  FaceInfo info;
  ASSERT_TRUE(mgr_.GetFaceInfo("cam", 0, info));
  // The frame size comes from the rendered 64 by 48 frame, while the box and landmarks come from
  // the fake detector.
  EXPECT_EQ(info.frame_width, 64);
  EXPECT_EQ(info.frame_height, 48);
  EXPECT_EQ(info.width, 10);
  EXPECT_EQ(info.landmarks[4].y, 8);
  // With one face, index 0 is valid, and 1 and -1 test both sides of the range.
  EXPECT_FALSE(mgr_.GetFaceInfo("cam", 1, info));
  EXPECT_FALSE(mgr_.GetFaceInfo("cam", -1, info));
  // Null frames are never examined.
  mgr_.RenderFrame("cam", nullptr);
  EXPECT_EQ(SlowTracker::detections, 3);
}

TEST_F(FaceTrackingTest, ExplicitDetectionRunsOncePerFrameThenWaits) {
  AddWnd(0, "cam");
  // Implicitly enables the tracker; there is no frame yet.
  EXPECT_EQ(mgr_.FaceDetect("cam"), 0);
  EXPECT_EQ(mgr_.GetFaceCount("cam"), 0);

  auto frame = MakeFrame(50);
  // Removes the tracker that FaceDetect created, so the next render doesn't examine the frame and
  // the detection counted below is the explicit one.
  ASSERT_TRUE(mgr_.SetFaceTracker("cam", false));
  mgr_.RenderFrame("cam", frame.get());
  EXPECT_EQ(mgr_.FaceDetect("cam"), 1);
  EXPECT_EQ(SlowTracker::detections, 1);
  // Nothing new since: the stored count, and automatic detection waits 1024 frames.
  EXPECT_EQ(mgr_.FaceDetect("cam"), 1);
  EXPECT_EQ(SlowTracker::detections, 1);
  // The same frame is sent 1024 times, so the wait counts rendered frames and not new time stamps.
  // The 1025th call detects again.
  for (int i = 0; i < 1024; ++i)
    mgr_.RenderFrame("cam", frame.get());
  EXPECT_EQ(SlowTracker::detections, 1);
  mgr_.RenderFrame("cam", frame.get());
  EXPECT_EQ(SlowTracker::detections, 2);
}

TEST_F(FaceTrackingTest, DetectionReadsPaddedLumaRowByRow) {
  ASSERT_TRUE(mgr_.SetFaceTracker("cam", true));
  // The picture is 30 by 4 with a luma stride of 48, so 18 bytes of padding follow the pixels of a
  // row.
  rtc::scoped_refptr<webrtc::I420Buffer> buffer(
      new rtc::RefCountedObject<webrtc::I420Buffer>(30, 4, 48, 24, 24));
  uint8_t* y = buffer->MutableData(webrtc::kYPlane);
  for (int row = 0; row < 4; ++row) {
    memset(y + row * 48, row * 10, 30);
    memset(y + row * 48 + 30, 0xEE, 18);  // padding the detector must not see
  }
  cricket::WebRtcVideoFrame frame(buffer, 9, webrtc::kVideoRotation_0);
  mgr_.RenderFrame("cam", &frame);
  EXPECT_EQ(SlowTracker::last_width, 30);
  // Row 1 holds 1 * 10 in its 30 pixels. Had the luma been read without regard to the stride, this
  // row would start with 18 bytes of 0xEE from the padding, followed by 12 bytes of 10.
  EXPECT_EQ(SlowTracker::last_row1, std::vector<uint8_t>(30, 10));
}

}  // namespace
}  // namespace zelvo_rtc
