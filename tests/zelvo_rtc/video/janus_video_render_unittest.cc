/*
 * Checks how RenderBase attaches to a video track and lets go of it, and how the current
 * IVideoManager is installed. Attachment is observed from the track's side, through its renderer
 * count, its reference count and the frames that arrive. Set, Clear and destruction must leave
 * these in step, even while another thread is delivering frames.
 */
#include "zelvo_rtc/janus_video_render.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "webrtc/api/videotrack.h"
#include "webrtc/media/base/webrtcvideoframe.h"

namespace zelvo_rtc {
namespace {

class CountingRender : public RenderBase {
 public:
  void RenderFrame(const cricket::VideoFrame*) override { ++frames; }
  // Atomic because one test delivers frames from a second thread.
  std::atomic<int> frames{0};
};

// References held on a track other than by the test's own pointer.
int ExtraRefs(webrtc::VideoTrack* track) {
  // Release returns the count that is left, so a short AddRef makes the count readable. With just
  // the test's pointer it goes 1, 2, 1, and the result is 0.
  track->AddRef();
  return track->Release() - 1;
}

TEST(RenderBaseTest, SetReattachesAndRenames) {
  rtc::scoped_refptr<webrtc::VideoTrack> track = webrtc::VideoTrack::Create("v");
  // Later checks compare with this baseline, so references the track may hold from the start don't
  // matter.
  const int base_refs = ExtraRefs(track.get());
  cricket::WebRtcVideoFrame frame;
  frame.InitToEmptyBuffer(4, 4, 1);

  CountingRender render;
  EXPECT_EQ(render.track(), nullptr);
  EXPECT_TRUE(render.name().empty());

  render.Set(track.get(), "a");
  // Setting the same track again must neither register twice nor take a second reference; the
  // single frame below would otherwise count as 2.
  render.Set(track.get(), "b");
  EXPECT_EQ(render.name(), "b");
  EXPECT_EQ(track->renderer_count(), 1u);
  EXPECT_EQ(ExtraRefs(track.get()), base_refs + 1);
  track->OnFrame(frame);
  EXPECT_EQ(render.frames, 1);

  // A null track detaches and drops the reference, but the new name is still stored.
  render.Set(nullptr, "named");
  EXPECT_EQ(render.track(), nullptr);
  EXPECT_EQ(render.name(), "named");
  EXPECT_EQ(track->renderer_count(), 0u);
  EXPECT_EQ(ExtraRefs(track.get()), base_refs);
  track->OnFrame(frame);
  EXPECT_EQ(render.frames, 1);

  render.Clear();
  EXPECT_TRUE(render.name().empty());
}

TEST(RenderBaseTest, MovingAndDestroyingDetaches) {
  rtc::scoped_refptr<webrtc::VideoTrack> one = webrtc::VideoTrack::Create("1");
  rtc::scoped_refptr<webrtc::VideoTrack> two = webrtc::VideoTrack::Create("2");
  const int base_refs = ExtraRefs(one.get());
  {
    CountingRender render;
    render.Set(one.get(), "x");
    // Moving to another track must leave the first one completely, including its reference.
    render.Set(two.get(), "x");
    EXPECT_EQ(one->renderer_count(), 0u);
    EXPECT_EQ(two->renderer_count(), 1u);
    EXPECT_EQ(ExtraRefs(one.get()), base_refs);
  }
  // The render went out of scope still attached, so its destructor did the detaching.
  EXPECT_EQ(two->renderer_count(), 0u);
  EXPECT_EQ(ExtraRefs(two.get()), base_refs);
}

TEST(RenderBaseTest, NoFrameAfterClearReturns) {
  rtc::scoped_refptr<webrtc::VideoTrack> track = webrtc::VideoTrack::Create("v");
  CountingRender render;
  render.Set(track.get(), "x");
  std::atomic<bool> stop{false};
  std::thread producer([&] {
    cricket::WebRtcVideoFrame frame;
    frame.InitToEmptyBuffer(2, 2, 0);
    while (!stop)
      track->OnFrame(frame);
  });
  // Waits until frames are flowing, so that Clear competes with a running producer.
  while (render.frames < 10)
    std::this_thread::yield();
  render.Clear();
  // Read right after Clear returns: a delivery still in progress then would raise the count later.
  // The producer keeps calling OnFrame through the 20 ms that follow.
  const int after = render.frames;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(render.frames, after);
  stop = true;
  producer.join();
}

// Bare implementation of the interface; the test needs its address and not its behaviour.
class Pool : public IVideoManager {
 public:
  bool SetDisplayStyle(const std::string&, int) override { return true; }
  bool AddRenderer(webrtc::VideoTrackInterface*, const std::string&, int) override { return true; }
  int DelRenderer(webrtc::VideoTrackInterface*) override { return 0; }
  bool DelRenderer(const std::string&) override { return false; }
};

TEST(IVideoManagerTest, CurrentPoolIsInstalledAndCleared) {
  EXPECT_EQ(IVideoManager::current(), nullptr);
  Pool pool;
  IVideoManager::SetInstance(&pool);
  EXPECT_EQ(IVideoManager::current(), &pool);
  EXPECT_EQ(curVdoMgr, &pool);
  // The pool lives on the stack, so the global pointer has to be reset before the test ends.
  IVideoManager::SetInstance(nullptr);
  EXPECT_EQ(IVideoManager::current(), nullptr);
}

}  // namespace
}  // namespace zelvo_rtc
