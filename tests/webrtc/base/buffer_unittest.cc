/*
 * Checks that a byte buffer keeps its content while it grows, shrinks, is cleared or is moved, and
 * that size and capacity change independently. Expected bytes come from one shared constant array.
 */
#include "webrtc/base/buffer.h"

#include <utility>

#include "gtest/gtest.h"

namespace {

const uint8_t kData[] = {1, 2, 3, 4, 5, 6, 7, 8};

TEST(BufferTest, SetAppendAndSizeKeepBytes) {
  rtc::Buffer buf(kData, 3);
  EXPECT_EQ(3u, buf.size());
  buf.AppendData(kData + 3, 5);
  ASSERT_EQ(8u, buf.size());
  EXPECT_EQ(0, memcmp(buf.data(), kData, 8));
  // Shrinking the size leaves the storage in place, so the capacity must still cover the earlier 8
  // bytes.
  buf.SetSize(2);
  EXPECT_EQ(2u, buf.size());
  EXPECT_GE(buf.capacity(), 8u);
  buf.SetData(kData + 4, 4);
  EXPECT_EQ(rtc::Buffer(kData + 4, 4), buf);
  buf.AppendData(buf);  // source and target are the same storage
  // Four bytes appended to themselves give 8, with the second half equal to the first.
  EXPECT_EQ(8u, buf.size());
  EXPECT_EQ(0, memcmp(buf.data() + 4, kData + 4, 4));
  size_t cap = buf.capacity();
  buf.Clear();
  EXPECT_TRUE(buf.empty());
  EXPECT_EQ(cap, buf.capacity());
}

TEST(BufferTest, EnsureCapacityKeepsContentAndMoveEmptiesSource) {
  rtc::Buffer buf(kData, 4);
  buf.EnsureCapacity(100);
  // The capacity is exactly the requested 100, not rounded up.
  EXPECT_EQ(100u, buf.capacity());
  EXPECT_EQ(rtc::Buffer(kData, 4), buf);
  buf.EnsureCapacity(10);  // never shrinks
  EXPECT_EQ(100u, buf.capacity());

  rtc::Buffer moved(std::move(buf));
  EXPECT_EQ(4u, moved.size());
  EXPECT_EQ(0u, buf.size());
  EXPECT_EQ(0u, buf.capacity());
  buf.AppendData(kData, 1);  // usable after the move
  EXPECT_EQ(1u, buf.size());
  rtc::Buffer assigned;
  assigned = std::move(moved);
  EXPECT_EQ(rtc::Buffer(kData, 4), assigned);
  EXPECT_EQ(0, memcmp(assigned.data<char>(), kData, 4));
}

}  // namespace
