/*
 * Checks how audio sources treat samples, by feeding them constant values so that each result can
 * be worked out by hand. The local tests push PCM in and pull it back or look at return values.
 * The remote test sends decoded blocks through the source and reads them at a sink and as the
 * track's level.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "webrtc/api/audiotrack.h"
#include "webrtc/api/test/fakeconstraints.h"

namespace webrtc {
namespace {

TEST(LocalAudioSource, ConstraintsSwitchProcessingAndDefaultToOn) {
  FakeConstraints off;
  off.AddMandatory(MediaConstraintsInterface::kEchoCancellation, false);
  off.AddMandatory(MediaConstraintsInterface::kAutoGainControl, false);
  rtc::scoped_refptr<LocalAudioSource> a = LocalAudioSource::Create(&off);
  EXPECT_FALSE(a->echo_cancellation());
  EXPECT_FALSE(a->auto_gain_control());
  rtc::scoped_refptr<LocalAudioSource> b = LocalAudioSource::Create(nullptr);
  EXPECT_TRUE(b->echo_cancellation());
  EXPECT_TRUE(b->auto_gain_control());
}

TEST(LocalAudioSource, CapturedPcmIsMadeMonoAt48kAndQueuedWithinItsBound) {
  rtc::scoped_refptr<LocalAudioSource> source = LocalAudioSource::Create(nullptr);
  // 10 ms of 16 kHz stereo: left 1000, right 3000.
  std::vector<int16_t> stereo(320);
  for (size_t i = 0; i < stereo.size(); i += 2) {
    stereo[i] = 1000;
    stereo[i + 1] = 3000;
  }
  // 160 frames at 16 kHz become 480 mono samples at 48 kHz, each (1000 + 3000) / 2 = 2000. The
  // output buffer is twice that long and prefilled with 7, so the zeros in its second half must
  // have been written by the pull.
  source->OnPcmData(0, stereo.data(), 160, 16000, 2);
  std::vector<int16_t> out(960, 7);
  source->PullPcm(out.data(), out.size());
  for (size_t i = 0; i < 480; ++i) ASSERT_EQ(2000, out[i]) << i;
  for (size_t i = 480; i < out.size(); ++i) ASSERT_EQ(0, out[i]) << "silence past the queue";
  int level = 0;
  EXPECT_FALSE(source->GetSignalLevel(&level)) << "a level needs 100 ms";

  // The queue holds two seconds; more is refused whole, and odd input is ignored.
  std::vector<int16_t> big(LocalAudioSource::kMaxQueuedSamples, 1);
  // The earlier pull emptied the queue, so a block of exactly the maximum still fits and one more
  // sample does not.
  EXPECT_TRUE(source->PushPcm(big.data(), big.size(), 48000));
  EXPECT_FALSE(source->PushPcm(big.data(), 1, 48000));
  EXPECT_FALSE(source->PushPcm(big.data(), 1, 44100));
  source->OnPcmData(0, stereo.data(), 0, 16000, 2);
  source->OnPcmData(0, stereo.data(), 160, 16000, 3);
}

TEST(RemoteAudioSource, VolumeScalesWhatSinksHearAndTheLevel) {
  class Sink : public AudioTrackSinkInterface {
   public:
    void OnData(const void* data, int, int, size_t, size_t frames) override {
      last = static_cast<const int16_t*>(data)[frames - 1];
    }
    int last = 0;
  } sink;
  rtc::scoped_refptr<RemoteAudioSource> source = RemoteAudioSource::Create(nullptr);
  rtc::scoped_refptr<AudioTrack> track = AudioTrack::Create("t", source.get());
  track->AddSink(&sink);
  struct Case {
    double volume;
    int expect;
  } cases[] = {{1.0, 20000}, {0.5, 10000}, {0.0, 0}, {2.0, 32767}, {-1.0, 0}};
  for (const Case& c : cases) {
    source->SetVolume(c.volume);
    int level = -1;
    // Ten blocks of 480 samples make the 100 ms a level needs. Volume 2.0 would give 40000, which
    // clamps to 32767, and -1.0 counts as 0.
    for (int block = 0; block < 10; ++block) {
      std::vector<int16_t> samples(480, 20000);
      source->OnDecoded(samples.data(), samples.size());
    }
    EXPECT_EQ(c.expect, sink.last) << c.volume;
    ASSERT_TRUE(track->GetSignalLevel(&level));
    EXPECT_EQ(c.expect, level) << c.volume;
  }
  track->RemoveSink(&sink);
}

}  // namespace
}  // namespace webrtc
