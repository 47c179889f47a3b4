/*
 * Checks a log stream that spreads its data over a fixed number of numbered files, where index 0
 * is the newest. The tests cover file naming, rotation while writing, the two ways of opening for
 * writing, reading back and a folder that cannot be opened. Those that need real files use a
 * temporary folder and compare the files on disk after Close.
 */
#include "webrtc/base/filerotatingstream.h"

#include <sys/stat.h>

#include <string>

#include "gtest/gtest.h"
#include "tests/webrtc/base/testtempdir.h"
#include "webrtc/base/fileutils.h"

namespace rtc {
namespace {

// The width follows the highest index, which is the file count minus one. Ten files end at 9 and
// need one digit, 11 end at 10 and need two, 100 end at 99 and still need two, and 101 end at 100
// and need three.
TEST(FileRotatingStreamTest, FileNamesArePaddedToTheWidthOfTheHighestIndex) {
  struct Case {
    size_t num_files;
    size_t index;
    const char* name;
  } cases[] = {
      {1, 0, "zelvo_0"},    {8, 7, "zelvo_7"},     {10, 9, "zelvo_9"},
      {11, 0, "zelvo_00"},  {11, 10, "zelvo_10"},  {100, 5, "zelvo_05"},
      {101, 5, "zelvo_005"},
  };
  for (const Case& c : cases) {
    // The stream is not opened, so the folder does not have to exist.
    FileRotatingStream stream("/some/dir", "zelvo", 1024, c.num_files);
    EXPECT_EQ(c.num_files, stream.GetNumFiles());
    EXPECT_EQ(std::string("/some/dir/") + c.name, stream.GetFilePath(c.index))
        << c.num_files << " files";
  }
}

TEST(FileRotatingStreamTest, NoFileGrowsPastTheMaximumAndTheOldestIsDropped) {
  TestTempDir dir;
  FileRotatingStream stream(dir.path(), "log", 10, 3);
  ASSERT_TRUE(stream.Open());
  EXPECT_EQ(SS_OPEN, stream.GetState());
  // 35 bytes over files of 10: the first 10 bytes fall off the end of three files.
  const std::string data = "0123456789abcdefghijABCDEFGHIJ!@#$%";
  size_t written = 0;
  ASSERT_EQ(SR_SUCCESS, stream.WriteAll(data.data(), data.size(), &written, nullptr));
  EXPECT_EQ(data.size(), written);
  stream.Close();
  // The 35 bytes split into 10, 10, 10 and 5. Each rotation moves the files one index up, so the
  // last 5 bytes are in log_0 and the first 10 were pushed out of log_2.
  EXPECT_EQ("!@#$%", ReadWholeFile(dir.file("log_0")));
  EXPECT_EQ("ABCDEFGHIJ", ReadWholeFile(dir.file("log_1")));
  EXPECT_EQ("abcdefghij", ReadWholeFile(dir.file("log_2")));
  EXPECT_FALSE(PathExists(dir.file("log_3")));
}

TEST(FileRotatingStreamTest, OpenWithoutRotationDeletesEveryFileWithThePrefix) {
  TestTempDir dir;
  ASSERT_TRUE(WriteWholeFile(dir.file("log_0"), "old0"));
  ASSERT_TRUE(WriteWholeFile(dir.file("log_5"), "old5"));
  ASSERT_TRUE(WriteWholeFile(dir.file("other"), "keep"));
  // The stream handles indexes 0 to 2, yet log_5 must go as well: deletion goes by the prefix, not
  // by the index range.
  FileRotatingStream stream(dir.path(), "log", 100, 3);
  ASSERT_TRUE(stream.Open());
  ASSERT_EQ(SR_SUCCESS, stream.WriteAll("new", 3, nullptr, nullptr));
  stream.Close();
  EXPECT_EQ("new", ReadWholeFile(dir.file("log_0")));
  EXPECT_FALSE(PathExists(dir.file("log_5")));
  EXPECT_EQ("keep", ReadWholeFile(dir.file("other")));
}

TEST(FileRotatingStreamTest, OpenWithRotationKeepsEarlierFilesOneIndexUp) {
  TestTempDir dir;
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(WriteWholeFile(dir.file("log_" + std::to_string(i)), "run" + std::to_string(i)));
  FileRotatingStream stream(dir.path(), "log", 100, 3);
  // This has to be set before Open, which is where the existing files are either deleted or moved
  // up.
  stream.SetRotateOnOpen(true);
  ASSERT_TRUE(stream.Open());
  ASSERT_EQ(SR_SUCCESS, stream.WriteAll("new", 3, nullptr, nullptr));
  stream.Close();
  EXPECT_EQ("new", ReadWholeFile(dir.file("log_0")));
  EXPECT_EQ("run0", ReadWholeFile(dir.file("log_1")));
  EXPECT_EQ("run1", ReadWholeFile(dir.file("log_2")));  // run2, the oldest, is gone
  EXPECT_FALSE(PathExists(dir.file("log_3")));
}

TEST(FileRotatingStreamTest, ReadModeReadsOldestFirstWithoutOpening) {
  TestTempDir dir;
  ASSERT_TRUE(WriteWholeFile(dir.file("log_0"), "C"));
  ASSERT_TRUE(WriteWholeFile(dir.file("log_1"), "B"));
  ASSERT_TRUE(WriteWholeFile(dir.file("log_2"), "A"));
  // Without a size and a file count the stream reads the existing files.
  FileRotatingStream stream(dir.path(), "log");
  EXPECT_TRUE(stream.Open());
  char buf[16];
  size_t read = 0;
  // The buffer has room for 16 bytes but the files hold 3, so the read ends with SR_EOS while the
  // count still reports the bytes received.
  EXPECT_EQ(SR_EOS, stream.ReadAll(buf, sizeof(buf), &read, nullptr));
  EXPECT_EQ("ABC", std::string(buf, read));
  size_t size = 0;
  EXPECT_TRUE(stream.GetSize(&size));
  EXPECT_EQ(3u, size);
  // Nothing was changed on disk.
  EXPECT_EQ("C", ReadWholeFile(dir.file("log_0")));
}

TEST(FileRotatingStreamTest, UnopenableFolderWritesNothing) {
  TestTempDir dir;
  FileRotatingStream stream(dir.file("missing/deeper"), "log", 100, 2);
  // Without rotation a missing folder makes Open itself fail. With rotation Open succeeds, and the
  // failure shows only at the first write.
  EXPECT_FALSE(stream.Open());
  EXPECT_EQ(SS_CLOSED, stream.GetState());
  EXPECT_EQ(SR_EOS, stream.WriteAll("x", 1, nullptr, nullptr));
  FileRotatingStream rotating(dir.file("missing/deeper"), "log", 100, 2);
  rotating.SetRotateOnOpen(true);
  EXPECT_TRUE(rotating.Open());  // reported as opened; writes go nowhere
  EXPECT_EQ(SR_EOS, rotating.WriteAll("x", 1, nullptr, nullptr));
}

}  // namespace
}  // namespace rtc
