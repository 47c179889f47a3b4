/*
 * Checks the ring buffer that carries 16-bit samples from one writer to one reader. Writes take
 * what fits and report how much that was; reads hand out the oldest samples first, less a reserve
 * that is held back. The tests follow this through strides, wrap-around, mixing, growth and
 * clearing, and the last one runs a writer and a reader on separate threads. Return values matter
 * throughout, because both sides may move fewer samples than they asked for.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/zelvo_rtc/audio/log_capture.h"
#include "zelvo_rtc/audio_transport_impl.h"

namespace {

// Consecutive values make a lost, repeated or swapped sample visible when compared.
std::vector<int16_t> Ramp(int first, int count) {
  std::vector<int16_t> samples(count);
  for (int i = 0; i < count; ++i)
    samples[i] = static_cast<int16_t>(first + i);
  return samples;
}

// A size of 8 gives room for 7 samples. The eighth is dropped and the stored ones stay as they
// are, so the read returns 1 to 7.
TEST(JanusAudioBufferTest, KeepsOneSlotFreeAndDropsTheNewestOnOverflow) {
  LogCapture log;
  JanusAudioBuffer buffer(8);
  std::vector<int16_t> in = Ramp(1, 8);
  EXPECT_EQ(7u, buffer.WriteBuffer(in.data(), 8, 1));
  EXPECT_TRUE(log.Has("buffer overwrite"));
  EXPECT_EQ(7, buffer.unread());
  EXPECT_EQ(0u, buffer.WriteBuffer(in.data(), 1, 1));
  std::vector<int16_t> out(8, -1);
  EXPECT_EQ(7u, buffer.ReadBuffer(out.data(), 8, 1, false));
  EXPECT_EQ(Ramp(1, 7), std::vector<int16_t>(out.begin(), out.begin() + 7));
  EXPECT_EQ(-1, out[7]) << "without zero fill the rest is left alone";
}

TEST(JanusAudioBufferTest, StridesPickAndPlaceEveryNthSample) {
  JanusAudioBuffer buffer(16);
  // The count is in samples, not array entries: 3 samples at a stride of 2 span all 6 entries and
  // take just the positive ones.
  const int16_t stereo[] = {1, -1, 2, -2, 3, -3};
  EXPECT_EQ(3u, buffer.WriteBuffer(stereo, 3, 2));
  // The nines mark the slots that a read with stride 2 has to skip.
  int16_t out[6] = {9, 9, 9, 9, 9, 9};
  EXPECT_EQ(3u, buffer.ReadBuffer(out, 3, 2, false));
  EXPECT_EQ((std::vector<int16_t>{1, 9, 2, 9, 3, 9}), std::vector<int16_t>(out, out + 6));
}

TEST(JanusAudioBufferTest, ReserveHoldsSamplesBackAndZeroFillSilencesTheShortfall) {
  // With a reserve of 4, 10 unread samples leave 6 to hand out. A request for 8 then gets 6
  // samples and 2 zeros, and 4 stay unread. With only 3 unread nothing is handed out and no
  // overread is logged.
  struct Case {
    int unread;
    unsigned count;
    unsigned read;
    int zeros_from;  // first silenced slot
    bool overread_logged;
  } cases[] = {
      {3, 8, 0, 0, false},   // at or below the reserve: nothing read, all silenced
      {10, 8, 6, 6, true},   // 6 above the reserve: shortfall of 2
      {12, 8, 8, 8, false},  // enough
  };
  for (const Case& c : cases) {
    LogCapture log;
    JanusAudioBuffer buffer(64);
    ASSERT_TRUE(buffer.set_reverse_size(4));
    std::vector<int16_t> in = Ramp(100, c.unread);
    buffer.WriteBuffer(in.data(), c.unread, 1);
    std::vector<int16_t> out(8, -7);
    EXPECT_EQ(c.read, buffer.ReadBuffer(out.data(), c.count, 1, true)) << c.unread;
    for (unsigned i = 0; i < c.read; ++i)
      EXPECT_EQ(100 + static_cast<int>(i), out[i]);
    for (unsigned i = c.zeros_from; i < 8; ++i)
      EXPECT_EQ(0, out[i]) << "slot " << i << " with " << c.unread << " unread";
    EXPECT_EQ(c.unread - static_cast<int>(c.read), buffer.unread());
    EXPECT_EQ(c.overread_logged, log.Has("buffer overread 2")) << c.unread;
  }
}

TEST(JanusAudioBufferTest, WrapsAroundTheEndInOrder) {
  JanusAudioBuffer buffer(8);
  std::vector<int16_t> out(8);
  // After 6 written and 5 read, only the value 6 is left, at index 5. The next six samples take
  // indexes 6, 7 and 0 to 3, which fills the buffer to its 7 samples across the end.
  std::vector<int16_t> first = Ramp(1, 6);
  buffer.WriteBuffer(first.data(), 6, 1);
  buffer.ReadBuffer(out.data(), 5, 1, false);
  std::vector<int16_t> second = Ramp(7, 6);
  EXPECT_EQ(6u, buffer.WriteBuffer(second.data(), 6, 1));
  EXPECT_EQ(7u, buffer.ReadBuffer(out.data(), 7, 1, false));
  EXPECT_EQ(Ramp(6, 7), std::vector<int16_t>(out.begin(), out.begin() + 7));
}

TEST(JanusAudioBufferTest, ReadAndMixIgnoresTheReserveAndSaturates) {
  JanusAudioBuffer buffer(16);
  // The reserve is larger than the 3 samples stored, so an ordinary read would return nothing
  // here.
  buffer.set_reverse_size(4);
  const int16_t in[] = {10000, -10000, 5};
  buffer.WriteBuffer(in, 3, 1);
  int16_t out[4] = {30000, -30000, 1, 42};
  EXPECT_EQ(3u, buffer.ReadAndMix(out, 4));
  // 30000 + 10000 is clamped, 1 + 5 gives 6, and 42 stays because no fourth sample was there to
  // mix.
  EXPECT_EQ((std::vector<int16_t>{32767, -32768, 6, 42}), std::vector<int16_t>(out, out + 4));
  EXPECT_EQ(0u, buffer.ReadAndMix(out, 4));
  EXPECT_EQ(0u, buffer.ReadAndMix(out, 0));
}

TEST(JanusAudioBufferTest, GrowsKeepingUnreadSamplesAndRefusesToShrink) {
  JanusAudioBuffer buffer(8);
  std::vector<int16_t> scratch(8);
  std::vector<int16_t> in = Ramp(1, 6);
  buffer.WriteBuffer(in.data(), 6, 1);
  buffer.ReadBuffer(scratch.data(), 6, 1, false);
  std::vector<int16_t> wrapped = Ramp(20, 5);  // indexes 6, 7, 0, 1, 2
  buffer.WriteBuffer(wrapped.data(), 5, 1);
  // A refused resize must leave the wrapped samples in place, as the successful one below has to
  // carry them over.
  EXPECT_FALSE(buffer.set_size(4));
  ASSERT_TRUE(buffer.set_size(16));
  EXPECT_EQ(16, buffer.size());
  EXPECT_EQ(5, buffer.unread());
  // 5 kept samples and 10 new ones make 15, the most that a size of 16 can hold.
  std::vector<int16_t> more = Ramp(30, 10);
  EXPECT_EQ(10u, buffer.WriteBuffer(more.data(), 10, 1)) << "room of the grown buffer";
  std::vector<int16_t> out(15);
  EXPECT_EQ(15u, buffer.ReadBuffer(out.data(), 15, 1, false));
  std::vector<int16_t> expected = wrapped;
  expected.insert(expected.end(), more.begin(), more.end());
  EXPECT_EQ(expected, out);

  EXPECT_TRUE(buffer.set_reverse_size(100));
  EXPECT_FALSE(buffer.set_reverse_size(-1));
  // The reserve is capped at half the size: 8 of 16 are held back.
  std::vector<int16_t> ten = Ramp(0, 10);
  // The read of 15 emptied the buffer, so just these ten count: 10 - 8 = 2 can be read.
  buffer.WriteBuffer(ten.data(), 10, 1);
  EXPECT_EQ(2u, buffer.ReadBuffer(out.data(), 10, 1, false));
  buffer.Clear();
  EXPECT_EQ(0, buffer.unread());
  EXPECT_EQ(16, buffer.size());
}

TEST(JanusAudioBufferTest, ProducerAndConsumerThreadsSeeEverySampleInOrder) {
  JanusAudioBuffer buffer(1024);
  // More than three times the range of 16 bits. Both threads narrow the running count in the same
  // way, so the wrapped values still compare equal.
  const int kTotal = 200000;
  std::atomic<bool> failed{false};
  std::thread producer([&] {
    int16_t block[160];
    int next = 0;
    while (next < kTotal) {
      int n = std::min(160, kTotal - next);
      for (int i = 0; i < n; ++i)
        block[i] = static_cast<int16_t>(next + i);
      unsigned written = buffer.WriteBuffer(block, n, 1);
      // Advances only by what was accepted. The samples that did not fit are generated again for
      // the next write, so none are skipped.
      next += static_cast<int>(written);
      if (written == 0)
        std::this_thread::yield();
    }
  });
  int expected = 0;
  // Reads of up to 200 do not line up with writes of up to 160, so they cross the borders of
  // written blocks.
  int16_t out[200];
  while (expected < kTotal && !failed) {
    unsigned got = buffer.ReadBuffer(out, 200, 1, false);
    for (unsigned i = 0; i < got; ++i) {
      if (out[i] != static_cast<int16_t>(expected + static_cast<int>(i)))
        failed = true;
    }
    expected += static_cast<int>(got);
    if (got == 0)
      std::this_thread::yield();
  }
  producer.join();
  EXPECT_FALSE(failed);
  EXPECT_EQ(kTotal, expected);
}

}  // namespace
