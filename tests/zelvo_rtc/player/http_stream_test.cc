// HttpStream against a real range server on 127.0.0.1 that can also misbehave.
#include "zelvo_rtc/HttpStream.h"

#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "tests/fixtures/http/http_server.h"
#include "tests/vendors/flv/media_fixtures.h"
#include "tests/webrtc/base/testtempdir.h"
#include "webrtc/base/logging.h"

namespace {

const size_t kSize = 300000;

class HttpStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 rng(7);
    data_.resize(kSize);
    for (uint8_t& b : data_) b = static_cast<uint8_t>(rng());
    ASSERT_TRUE(fixtures::WriteAll(dir_.file("media.bin"), data_));
    ASSERT_TRUE(server_.Start(dir_.path(), dir_.path()));
  }

  // Reads `n` bytes at the stream's position and checks them against the source.
  void ExpectRead(HttpStream& s, int n) {
    int64_t at = s.pos();
    std::vector<char> buf(static_cast<size_t>(n));
    ASSERT_EQ(n, s.Read(buf.data(), n)) << "at " << at;
    ASSERT_EQ(0, memcmp(buf.data(), data_.data() + at, static_cast<size_t>(n))) << "at " << at;
  }

  int RangeRequests() const {
    int n = 0;
    for (const std::string& r : server_.requests()) n += r.find("bytes=") != std::string::npos;
    return n;
  }

  TestTempDir dir_;
  std::vector<uint8_t> data_;
  http_test::RangeServer server_;
};

// Every log line, verbose ones included.
class VerboseLog : public rtc::LogSink {
 public:
  VerboseLog() { rtc::LogMessage::AddLogToStream(this, rtc::LS_VERBOSE); }
  ~VerboseLog() override { rtc::LogMessage::RemoveLogToStream(this); }
  void OnLogMessage(const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    text_ += message;
  }
  bool Has(const std::string& s) {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_.find(s) != std::string::npos;
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

off_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

}  // namespace

// Reads, a seek forward that makes a new segment, a seek back that fills the gap and merges,
// the end of the resource, SaveTo, and Close deleting the cache.
TEST_F(HttpStreamTest, SegmentsMergeAndSaveToEqualsSource) {
  HttpStream s;
  ASSERT_TRUE(s.Open(server_.url("ok", "media.bin").c_str()));
  EXPECT_EQ(kSize, s.size());
  const std::string cache = s.cache_path();
  EXPECT_EQ(static_cast<off_t>(kSize), FileSize(cache));
  EXPECT_EQ((std::map<uint64_t, uint64_t>{{0, 0}}), s.segments());
  EXPECT_FALSE(s.SaveTo(dir_.file("early.bin").c_str()));

  ExpectRead(s, 100000);
  ASSERT_EQ(0, s.Seek(200000, 0));
  EXPECT_EQ((std::map<uint64_t, uint64_t>{{0, 100000}, {200000, 200000}}), s.segments());
  ExpectRead(s, 50000);
  std::vector<char> rest(100000);
  EXPECT_EQ(50000, s.Read(rest.data(), 100000));  // up to the end, then 0
  EXPECT_EQ(0, s.Read(rest.data(), 10));
  ASSERT_EQ(0, s.Seek(40000, 0));
  ExpectRead(s, 160000);  // 40000-100000 from the cache, then the network up to 200000
  EXPECT_EQ((std::map<uint64_t, uint64_t>{{0, kSize}}), s.segments());
  EXPECT_TRUE(s.isCached());
  ExpectRead(s, 100000);  // from the cache: no new request
  EXPECT_EQ(2, RangeRequests());

  EXPECT_EQ(0, s.Seek(0, 2));
  EXPECT_EQ(0, s.Read(rest.data(), 10));
  EXPECT_EQ(-1, s.Seek(1, 2));
  EXPECT_EQ(-1, s.Seek(-1, 0));
  EXPECT_EQ(-1, s.Seek(0, 7));

  EXPECT_TRUE(s.SaveTo(cache.c_str()));  // its own path: nothing copied
  ASSERT_TRUE(s.SaveTo(dir_.file("saved.bin").c_str()));
  EXPECT_EQ(0, system(("cmp -s " + dir_.file("saved.bin") + " " + dir_.file("media.bin")).c_str()));
  s.Close();
  EXPECT_EQ(-1, FileSize(cache));
  EXPECT_EQ(0u, s.size());
}

// Servers that misbehave: each open or read fails cleanly, caches nothing wrong and ends.
TEST_F(HttpStreamTest, MisbehavingServersAreRefused) {
  struct Case {
    const char* mode;
    bool opens;
    int read_after_seek;  // result of a 1000-byte read after a seek to 5000
  } cases[] = {
      {"no-range", true, -1},     // 200 to a range request
      {"bad-range", true, -1},    // 206 starting elsewhere
      {"early-close", true, -1},  // 206 and close, again and again
      {"chunked", false, 0},
      {"long-header", false, 0},
      {"long-line", true, 0},     // the length is lost with the long line: no cache, no data
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    HttpStream s;
    ASSERT_EQ(c.opens, s.Open(server_.url(c.mode, "media.bin").c_str()));
    if (!c.opens) continue;
    if (std::string(c.mode) == "long-line") {
      EXPECT_EQ(0u, s.size());
      char b[10];
      EXPECT_EQ(0, s.Read(b, 10));
      continue;
    }
    ASSERT_EQ(0, s.Seek(5000, 0));
    std::vector<char> buf(1000);
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(c.read_after_seek, s.Read(buf.data(), 1000));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
    EXPECT_EQ((std::map<uint64_t, uint64_t>{{0, 0}, {5000, 5000}}), s.segments());
  }
  // Four rounds each, not more.
  int early = 0;
  for (const std::string& r : server_.requests()) early += r.rfind("early-close bytes", 0) == 0;
  EXPECT_EQ(HttpStream::kMaxFailedRounds, early);
}

// A server that closes every 64 KiB: the stream reconnects from where it stands.
TEST_F(HttpStreamTest, ReconnectsAfterEachEarlyClose) {
  HttpStream s;
  ASSERT_TRUE(s.Open(server_.url("trickle", "media.bin").c_str()));
  ExpectRead(s, static_cast<int>(kSize));
  EXPECT_TRUE(s.isCached());
  EXPECT_GE(RangeRequests(), 4);
}

// Close from another thread ends a read blocked in the network.
TEST_F(HttpStreamTest, CloseEndsABlockedRead) {
  HttpStream s;
  ASSERT_TRUE(s.Open(server_.url("stall", "media.bin").c_str()));
  ASSERT_EQ(0, s.Seek(100000, 0));
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    s.Close();
  });
  std::vector<char> buf(50000);
  auto begin = std::chrono::steady_clock::now();
  int n = s.Read(buf.data(), 50000);
  closer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
  EXPECT_LE(n, 1024);
  EXPECT_EQ(0u, s.size());
}

// The query of a URL (it may carry a token) never reaches the log; the cache file's name is
// reduced to safe characters.
TEST_F(HttpStreamTest, LogHidesQueryAndCacheNameIsSafe) {
  VerboseLog log;
  {
    HttpStream s;
    ASSERT_TRUE(s.Open((server_.url("ok", "media.bin") + "?token=s3cr3t").c_str()));
    ASSERT_EQ(0, s.Seek(1000, 0));
    char b[100];
    EXPECT_EQ(100, s.Read(b, 100));
    EXPECT_NE(std::string::npos, s.cache_path().find("media.bin.tmp"));
  }
  EXPECT_TRUE(log.Has("http require GET /ok/media.bin?<query hidden>"));
  EXPECT_FALSE(log.Has("s3cr3t"));

  struct Name {
    const char* path;
    const char* prefix;
  } names[] = {
      {"/a/b/movie.flv", "movie.flv.tmp"},
      {"/x/..", "stream...tmp"},
      {"/", "stream.tmp"},
      {"/we ird/na me;rm -rf $(x).flv", "na_me_rm_-rf___x_.flv.tmp"},
  };
  for (const Name& n : names) EXPECT_EQ(n.prefix, HttpStream::CacheFilePrefix(n.path)) << n.path;
  EXPECT_EQ(64u + 4, HttpStream::CacheFilePrefix("/" + std::string(300, 'a')).size());
  EXPECT_EQ("stream" + std::string(58, '.') + ".tmp",
            HttpStream::CacheFilePrefix("/" + std::string(127, '.') + "____"));
}

TEST(HttpStreamParse, HeaderRangeAndLength) {
  int status = 0;
  std::map<std::string, std::string> f;
  EXPECT_TRUE(HttpStream::ParseResponseHeader(
      "HTTP/1.1 206 Partial\r\nContent-Length : 10 \r\nbad line\r\n: empty\r\nA:1\r\nA:2\r\n\r\n",
      &status, &f));
  EXPECT_EQ(206, status);
  EXPECT_EQ((std::map<std::string, std::string>{{"Content-Length", "10"}, {"A", "2"}}), f);
  EXPECT_TRUE(HttpStream::ParseResponseHeader("HTTP 200\r\n\r\n", &status, &f));
  EXPECT_EQ(200, status);
  EXPECT_FALSE(HttpStream::ParseResponseHeader("HTTP/2.0 200 OK\r\n\r\n", &status, &f));
  EXPECT_FALSE(HttpStream::ParseResponseHeader("ICY 200 OK\r\n\r\n", &status, &f));

  int64_t a, b, t;
  EXPECT_TRUE(HttpStream::ParseContentRange("bytes 5-9/10", &a, &b, &t));
  EXPECT_EQ(5, a);
  for (const char* bad : {"bytes 5-4/10", "bytes 5-10/10", "bytes -1-3/10", "bytes 1-2/*",
                          "bytes 1-2/3 x", "items 1-2/3"})
    EXPECT_FALSE(HttpStream::ParseContentRange(bad, &a, &b, &t)) << bad;
  uint64_t n = 0;
  EXPECT_TRUE(HttpStream::ParseLength(" 1234 ", &n));
  EXPECT_EQ(1234u, n);
  for (const char* bad : {"", "-1", "12a", "99999999999999999999", "4611686018427387904"})
    EXPECT_FALSE(HttpStream::ParseLength(bad, &n)) << bad;
}
