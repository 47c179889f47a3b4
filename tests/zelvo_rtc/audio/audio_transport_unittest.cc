/*
 * Checks the audio transport that stands between the platform's sound blocks and a downstream
 * engine, and the mixing helper MixAudio. A captured block goes through the gain, and the scaled
 * samples reach both the taps and the downstream transport. For playout the downstream fills the
 * caller's buffer first, then mute may zero it, and the taps see the outcome. Fakes take the parts
 * of engine and observer, and the tests drive the transport on their own thread, so results can be
 * checked right after each call.
 */
#include "zelvo_rtc/audio_transport_impl.h"

#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Remembers the blocks it was given and fills playout with a constant.
class Downstream : public webrtc::AudioTransport {
 public:
  int32_t RecordedDataIsAvailable(const void* samples, const size_t n, const size_t,
                                  const size_t channels, const uint32_t, const uint32_t,
                                  const int32_t, const uint32_t, const bool,
                                  uint32_t& level) override {
    // The address is kept for identity checks only. The samples are copied below, as the block
    // belongs to the caller.
    last_pointer = samples;
    const int16_t* in = static_cast<const int16_t*>(samples);
    recorded.assign(in, in + n * channels);
    // Callers start from a level of 0, so reading 77 proves that the value came back through the
    // transport.
    level = 77;
    return 0;
  }
  int32_t NeedMorePlayData(const size_t n, const size_t bytes, const size_t, const uint32_t,
                           void* samples, size_t& out, int64_t*, int64_t*) override {
    // Counted before the failure exit, so a refused request counts too. On failure neither the
    // buffer nor the delivered count is touched.
    ++play_calls;
    if (play_result != 0)
      return play_result;
    int16_t* dest = static_cast<int16_t*>(samples);
    // The byte size covers one frame of all channels: 480 frames of 4 bytes give 480 * 4 / 2 = 960
    // samples.
    for (size_t i = 0; i < n * bytes / 2; ++i)
      dest[i] = 1000;
    out = n;
    return 0;
  }
  const void* last_pointer = nullptr;
  std::vector<int16_t> recorded;
  int play_calls = 0;
  int32_t play_result = 0;
};

// Notes each call, under its name, in a shared journal.
class Tap : public JanusAudioObserver {
 public:
  // Both pointers are borrowed, so the name and the journal must outlive the tap.
  Tap(const char* name, std::vector<std::string>* journal) : name_(name), journal_(journal) {}
  void OnAudioRecord(const void* data, unsigned n, uint8_t channels, unsigned rate) override {
    journal_->push_back(std::string("rec ") + name_);
    Keep(data, n, channels, rate);
  }
  void OnAudioPlay(const void* data, unsigned n, uint8_t channels, unsigned rate) override {
    journal_->push_back(std::string("play ") + name_);
    Keep(data, n, channels, rate);
  }
  std::vector<int16_t> last;
  unsigned rate = 0;
  unsigned channels = 0;

 private:
  // The count is in frames, so n * c samples are copied. Each call replaces the block kept before.
  void Keep(const void* data, unsigned n, uint8_t c, unsigned r) {
    const int16_t* in = static_cast<const int16_t*>(data);
    last.assign(in, in + n * c);
    rate = r;
    channels = c;
  }
  const char* name_;
  std::vector<std::string>* journal_;
};

// Sends one captured block through the transport. The frame count comes from the block: {10, 20}
// with 2 channels is one frame of 4 bytes. The block size should be a multiple of the channel
// count, as the division drops a remainder.
int32_t Record(JanusAudioTransport* transport, const std::vector<int16_t>& block,
               size_t channels = 1, uint32_t* level = nullptr) {
  uint32_t new_level = 0;
  int32_t result = transport->RecordedDataIsAvailable(
      block.data(), block.size() / channels, 2 * channels, channels, 48000, 10, 0, 5, false,
      new_level);
  if (level)
    *level = new_level;
  return result;
}

TEST(JanusAudioTransportTest, GainTruncatesTowardZeroAndSaturates) {
  // 2 * 20000 = 40000 is clamped to 32767. 0.5 * -3 = -1.5 must give -1, where rounding down would
  // give -2. -1 * -32768 = 32768 is just one above the limit.
  struct Case {
    float scale;
    int16_t in;
    int16_t out;
  } cases[] = {
      {2.0f, 20000, 32767},  {2.0f, -20000, -32768}, {0.5f, -3, -1},
      {0.5f, 3, 1},          {-1.0f, -32768, 32767}, {1.5f, 100, 150},
      {0.0f, 12345, 0},
  };
  for (const Case& c : cases) {
    JanusAudioTransport transport;
    Downstream down;
    transport.set_downstream(&down);
    transport.set_scale(c.scale);
    // One stereo frame with equal samples: scaling only as many samples as there are frames would
    // leave the second one unchanged.
    ASSERT_EQ(0, Record(&transport, {c.in, c.in}, 2));
    ASSERT_EQ(2u, down.recorded.size());
    EXPECT_EQ(c.out, down.recorded[0]) << c.scale << " x " << c.in;
    EXPECT_EQ(c.out, down.recorded[1]) << "every channel is scaled";
  }
}

TEST(JanusAudioTransportTest, UnityGainPassesTheBlockItselfAndTheLevelBack) {
  JanusAudioTransport transport;
  Downstream down;
  transport.set_downstream(&down);
  std::vector<int16_t> block = {1, -2, 3};
  uint32_t level = 0;
  ASSERT_EQ(0, Record(&transport, block, 1, &level));
  EXPECT_EQ(block.data(), down.last_pointer) << "no copy at a gain of exactly 1";
  EXPECT_EQ(77u, level);
  // At this gain 1, -2 and 3 still truncate to themselves, so only the address tells that the
  // block was scaled into other memory.
  transport.set_scale(1.0001f);
  Record(&transport, block);
  EXPECT_NE(block.data(), down.last_pointer);
  // A larger block after a smaller one still gets all of its samples scaled.
  transport.set_scale(2.0f);
  std::vector<int16_t> big(960, 100);
  Record(&transport, big);
  EXPECT_EQ(std::vector<int16_t>(960, 200), down.recorded);
}

TEST(JanusAudioTransportTest, TapsRunInOrderOnTheScaledBlockAndOnlyOnceEach) {
  JanusAudioTransport transport;
  std::vector<std::string> journal;
  Tap first("first", &journal), second("second", &journal);
  EXPECT_TRUE(transport.AddAudioObserver(&first));
  EXPECT_TRUE(transport.AddAudioObserver(&second));
  // A second registration is refused and must not add a second call, which the journal below would
  // show.
  EXPECT_FALSE(transport.AddAudioObserver(&first));
  transport.set_scale(3.0f);
  EXPECT_EQ(0, Record(&transport, {10, 20}, 2)) << "no downstream: nothing else to do";
  EXPECT_EQ((std::vector<std::string>{"rec first", "rec second"}), journal);
  // The gain of 3 turns {10, 20} into {30, 60} before the taps are called.
  EXPECT_EQ((std::vector<int16_t>{30, 60}), second.last);
  EXPECT_EQ(2u, second.channels);
  EXPECT_EQ(48000u, second.rate);

  Tap never("never", &journal);
  EXPECT_FALSE(transport.DelAudioObserver(&never));
  EXPECT_TRUE(transport.DelAudioObserver(&first));
  EXPECT_FALSE(transport.DelAudioObserver(&first));
  journal.clear();
  Record(&transport, {1, 1}, 2);
  EXPECT_EQ((std::vector<std::string>{"rec second"}), journal);
}

TEST(JanusAudioTransportTest, MuteSilencesTheSpeakerAndTapsButStillAsksTheEngine) {
  JanusAudioTransport transport;
  Downstream down;
  transport.set_downstream(&down);
  std::vector<std::string> journal;
  Tap tap("tap", &journal);
  transport.AddAudioObserver(&tap);
  // 480 stereo frames need 960 samples. The -1 filling shows up any slot that was not written.
  std::vector<int16_t> out(960, -1);
  size_t delivered = 0;
  ASSERT_EQ(0, transport.NeedMorePlayData(480, 4, 2, 48000, out.data(), delivered, nullptr,
                                          nullptr));
  EXPECT_EQ(std::vector<int16_t>(960, 1000), out);
  EXPECT_EQ(std::vector<int16_t>(960, 1000), tap.last);

  transport.set_mute(true);
  ASSERT_EQ(0, transport.NeedMorePlayData(480, 4, 2, 48000, out.data(), delivered, nullptr,
                                          nullptr));
  // The count of 2 shows that the muted request still reached the downstream; the zeros replaced
  // its samples afterwards.
  EXPECT_EQ(2, down.play_calls);
  EXPECT_EQ(std::vector<int16_t>(960, 0), out);
  EXPECT_EQ(std::vector<int16_t>(960, 0), tap.last);

  // An engine failure is returned as it is, before mute and taps.
  down.play_result = -1;
  journal.clear();
  EXPECT_EQ(-1, transport.NeedMorePlayData(480, 4, 2, 48000, out.data(), delivered, nullptr,
                                           nullptr));
  EXPECT_TRUE(journal.empty());
}

TEST(JanusAudioTransportTest, WithoutTheEngineThePlayoutIsSilent) {
  JanusAudioTransport transport;
  // Prefilled with 7, so the zeros expected below must have been written by the transport itself.
  std::vector<int16_t> out(480, 7);
  size_t delivered = 0;
  ASSERT_EQ(0, transport.NeedMorePlayData(480, 2, 1, 48000, out.data(), delivered, nullptr,
                                          nullptr));
  EXPECT_EQ(480u, delivered);
  EXPECT_EQ(std::vector<int16_t>(480, 0), out);
}

TEST(MixAudioTest, AddsAndSaturates) {
  // The pairs cover a plain sum, 40000 and -40000 clamped at either end, an overflow by exactly
  // one, and a sum of zero.
  const int16_t a[] = {1, 30000, -30000, 32767, -5};
  const int16_t b[] = {2, 10000, -10000, 1, 5};
  int16_t out[5];
  EXPECT_EQ(5, MixAudio(a, b, out, 5));
  EXPECT_EQ((std::vector<int16_t>{3, 32767, -32768, 32767, 0}), std::vector<int16_t>(out, out + 5));
}

}  // namespace
