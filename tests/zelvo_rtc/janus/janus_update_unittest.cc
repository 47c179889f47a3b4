// HTTP requests, the update check and resumable downloads against an in-test HTTP server.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>

#include "tests/zelvo_rtc/janus/janus_test_util.h"
#include "tests/zelvo_rtc/janus/test_http_server.h"
#include "webrtc/base/stream.h"
#include "webrtc/base/thread.h"
#include "webrtc/base/timeutils.h"
#include "zelvo_rtc/asynchttprequest.h"
#include "zelvo_rtc/janus_client2.h"

namespace {

using janus_test::PumpUntil;
using janus_test::TempDir;
using janus_test::TestHttpServer;

// Keeps the values of the latest completion and counts them all. The error starts at -1, so a 0
// can only have come from a finished request.
class Completions : public sigslot::has_slots<sigslot::single_threaded> {
 public:
  void OnComplete(zelvo_rtc::AsyncHttpRequest* request) {
    ++count;
    error = request->error();
    scode = request->response().scode;
    redirect = request->response_redirect();
    at_ms = rtc::TimeMillis();
  }
  int count = 0;
  int error = -1;
  uint32_t scode = 0;
  std::string redirect;
  int64_t at_ms = 0;
};

class HttpRequestTest : public ::testing::Test {
 protected:
  void SetUp() override { janus_test::UseCurrentThreadAsSignalThread(); }

  // Returns a request that is wired to done_ but not started. The caller calls Start() and then
  // Release(), and must not use the pointer afterwards.
  zelvo_rtc::AsyncHttpRequest* Make(int port, const std::string& path) {
    auto* r = new zelvo_rtc::AsyncHttpRequest(zelvo_rtc::kJanusClientName, rtc::Thread::Current());
    r->set_host("127.0.0.1");
    r->set_port(port);
    r->request().path = path;
    r->response().document.reset(new rtc::MemoryStream());
    r->SignalComplete.connect(&done_, &Completions::OnComplete);
    return r;
  }

  Completions done_;
};

TEST_F(HttpRequestTest, CompletesOnceWithStatusBodyAndRedirect) {
  TestHttpServer server([](const std::string& head) {
    if (head.find("GET /moved ") == 0)
      return TestHttpServer::Response(302, "", "Location: http://127.0.0.1/elsewhere\r\n");
    // The space after the path makes the match exact. The chunks of 5 and 6 bytes decode to the 11
    // characters of "hello world".
    if (head.find("GET /chunked ") == 0)
      return std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                         "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
    return TestHttpServer::Response(200, "{\"a\":1}");
  });
  struct Case {
    const char* path;
    uint32_t scode;
    const char* body;
    const char* redirect;
  } cases[] = {
      {"/doc", 200, "{\"a\":1}", ""},
      {"/chunked", 200, "hello world", ""},
      {"/moved", 302, "", "http://127.0.0.1/elsewhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    done_ = Completions();
    std::string body;
    zelvo_rtc::AsyncHttpRequest* r = Make(server.port(), c.path);
    // Make() has already connected done_, so this disconnect balances the connect below and one
    // completion is counted once, not twice.
    r->SignalComplete.disconnect(&done_);
    r->SignalComplete.connect(&done_, &Completions::OnComplete);
    struct BodyGrab : public sigslot::has_slots<sigslot::single_threaded> {
      std::string* out;
      // Copies the body while the signal runs, since the test keeps no hold on the request after
      // Release(). The cast relies on Make() having installed a MemoryStream; an empty document
      // leaves the string empty, as "/moved" expects.
      void On(zelvo_rtc::AsyncHttpRequest* req) {
        auto* m = static_cast<rtc::MemoryStream*>(req->response().document.get());
        size_t size = 0;
        if (m && m->GetSize(&size) && size)
          out->assign(m->GetBuffer(), size);
      }
    } grab;
    grab.out = &body;
    r->SignalComplete.connect(&grab, &BodyGrab::On);
    r->Start();
    r->Release();
    ASSERT_TRUE(PumpUntil([&] { return done_.count == 1; }, 10000));
    // Keeps the loop running after the first completion so that a wrongly repeated one would
    // arrive and raise the count.
    janus_test::Pump(200);
    EXPECT_EQ(1, done_.count);
    EXPECT_EQ(0, done_.error);
    EXPECT_EQ(c.scode, done_.scode);
    EXPECT_EQ(c.body, body);
    EXPECT_EQ(c.redirect, done_.redirect);
  }
}

TEST_F(HttpRequestTest, ConsecutiveRequestsShareAKeptAliveConnection) {
  TestHttpServer server([](const std::string&) { return TestHttpServer::Response(200, "x"); });
  // The third asks the server to close after answering; the fourth needs a new connection.
  const char* paths[] = {"/a", "/b", "/close-after", "/c"};
  // The fixture's counter is not reset between rounds, so round i is finished when the count
  // reaches i + 1.
  for (int i = 0; i < 4; ++i) {
    zelvo_rtc::AsyncHttpRequest* r = Make(server.port(), paths[i]);
    r->Start();
    r->Release();
    ASSERT_TRUE(PumpUntil([&] { return done_.count == i + 1; }, 5000));
    EXPECT_EQ(0, done_.error);
    janus_test::Pump(50);  // lets the idle connection see the server's close
  }
  // The first connection carries "/a", "/b" and "/close-after"; "/c" opens the second.
  EXPECT_EQ(2, server.connections());
}

TEST_F(HttpRequestTest, RetriesOnlyWhenNothingWasReceived) {
  TestHttpServer server([](const std::string& head) {
    if (head.find("GET /drop ") == 0)
      return std::string(TestHttpServer::kClose);
    // A response cut short: bytes arrived, so the transfer is not repeated.
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
  });
  // With two retries, "/drop" is tried 1 + 2 = 3 times. The other path contains "close-after", so
  // the server closes after sending 3 of the 100 promised bytes, and that single connection is
  // final.
  struct Case {
    const char* path;
    int connections;
  } cases[] = {{"/drop", 3}, {"/cut-close-after", 1}};
  int before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    done_ = Completions();
    zelvo_rtc::AsyncHttpRequest* r = Make(server.port(), c.path);
    r->set_retries(2);
    r->Start();
    r->Release();
    ASSERT_TRUE(PumpUntil([&] { return done_.count == 1; }, 10000));
    EXPECT_NE(0, done_.error);
    // The server's counter is cumulative, so each case looks at the difference: 3 - 0 for the
    // first, then 4 - 3 = 1.
    EXPECT_EQ(c.connections, server.connections() - before);
    before = server.connections();
  }
}

TEST_F(HttpRequestTest, SilentServerTimesOutExactlyOnce) {
  // An empty reply tells the server to keep the connection open and say nothing.
  TestHttpServer server([](const std::string&) { return std::string(); });
  zelvo_rtc::AsyncHttpRequest* r = Make(server.port(), "/never");
  r->set_timeout(500);
  int64_t start = rtc::TimeMillis();
  r->Start();
  r->Release();
  ASSERT_TRUE(PumpUntil([&] { return done_.count == 1; }, 5000));
  // The bound is 50 ms below the configured 500 ms to tolerate timer and clock rounding.
  EXPECT_GE(done_.at_ms - start, 450);
  // Longer than the 500 ms time-out, so a timer left running would fire within this wait.
  janus_test::Pump(700);
  EXPECT_EQ(1, done_.count) << "no second completion after the time-out";
  // This 500 is a status code, not the time-out in milliseconds. The recorder starts at 0, so the
  // value was taken from the request's response.
  EXPECT_EQ(500u, done_.scode) << "no status arrived";
}

TEST_F(HttpRequestTest, UnreachablePortFailsAfterRetriesWithOneCompletion) {
  zelvo_rtc::AsyncHttpRequest* r = Make(janus_test::FreePort(), "/");
  // The time-out is longer than the 10 second wait below, so a completion seen in time must come
  // from failed connection attempts and not from the timer.
  r->set_timeout(15000);
  r->set_retries(3);
  r->Start();
  r->Release();
  ASSERT_TRUE(PumpUntil([&] { return done_.count == 1; }, 10000));
  EXPECT_NE(0, done_.error);
  janus_test::Pump(200);
  EXPECT_EQ(1, done_.count);
}

TEST_F(HttpRequestTest, StartDelayPostponesTheLaunch) {
  TestHttpServer server([](const std::string&) { return TestHttpServer::Response(200, "x"); });
  zelvo_rtc::AsyncHttpRequest* r = Make(server.port(), "/");
  r->set_start_delay(500);
  int64_t start = rtc::TimeMillis();
  r->Start();
  r->Release();
  // Stops well short of the 500 ms delay, so the server must not have seen a request yet.
  janus_test::Pump(300);
  EXPECT_TRUE(server.heads().empty());
  ASSERT_TRUE(PumpUntil([&] { return done_.count == 1; }, 5000));
  EXPECT_GE(done_.at_ms - start, 450);
}

// ---- update check and download ----------------------------------------------------------------

class ClientSignals : public sigslot::has_slots<sigslot::single_threaded> {
 public:
  void OnUpdate(const Json::Value& doc) { updates.push_back(doc); }
  // Both vectors grow together: the same index describes the same download, and the size of codes
  // is the number of downloads finished.
  void OnDownload(std::string path, int code) {
    paths.push_back(path);
    codes.push_back(code);
  }
  std::vector<Json::Value> updates;
  std::vector<std::string> paths;
  std::vector<int> codes;
};

class UpdateAndDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    janus_test::UseCurrentThreadAsSignalThread();
    client_.SignalUpdateInfo.connect(&signals_, &ClientSignals::OnUpdate);
    client_.SignalDownloadDone.connect(&signals_, &ClientSignals::OnDownload);
  }
  // Runs before the members are destroyed, so the client is cleared while the signal receiver and
  // the temporary folder still exist.
  void TearDown() override { client_.Clear(); }

  zelvo_rtc::JanusClient2 client_;
  ClientSignals signals_;
  TempDir dir_;
};

TEST_F(UpdateAndDownloadTest, UpdateCheckEmitsOnlyAnotherVersion) {
  std::string version = "1.2.3";
  // The handler reads the version on a server thread while the test changes it. Both variables are
  // declared before the server, whose destructor joins its threads, so they outlive every handler
  // call.
  std::mutex lock;
  TestHttpServer server([&](const std::string&) {
    std::lock_guard<std::mutex> l(lock);
    return TestHttpServer::Response(200, "{\"version\":\"" + version + "\",\"url\":\"u\"}");
  });
  std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/update.json";
  ASSERT_TRUE(client_.SetupUpdate(100, "1.2.3", url.c_str()));
  // Three requests show that the check repeats. The server records a head before it replies, so
  // the third may still be unanswered here.
  ASSERT_TRUE(PumpUntil([&] { return server.heads().size() >= 3; }, 10000));
  EXPECT_TRUE(signals_.updates.empty()) << "same version";
  {
    std::lock_guard<std::mutex> l(lock);
    version = "1.2.4";
  }
  ASSERT_TRUE(PumpUntil([&] { return !signals_.updates.empty(); }, 10000));
  EXPECT_EQ("1.2.4", signals_.updates[0]["version"].asString());
  EXPECT_EQ("u", signals_.updates[0]["url"].asString());

  // Interval 0 stops the checks.
  client_.SetupUpdate(0, nullptr, url.c_str());
  janus_test::Pump(300);  // a check already under way still lands
  // The count is taken once things have settled; the next 400 ms would have held about four checks
  // at the old 100 ms interval.
  size_t seen = server.heads().size();
  janus_test::Pump(400);
  EXPECT_EQ(seen, server.heads().size());
}

TEST_F(UpdateAndDownloadTest, DownloadsAndResumes) {
  // The pattern repeats every 23 bytes, so a resume at the wrong place shows up in the comparison:
  // offset 1000 holds 'L' (1000 % 23 = 11), while a restart would put 'A' there.
  std::string content(5000, 'x');
  for (size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>('A' + i % 23);
  TestHttpServer server([&](const std::string& head) {
    if (head.find("GET /missing") == 0)
      return TestHttpServer::Response(404, "no");
    if (head.find("GET /whole") == 0)  // ignores Range
      return TestHttpServer::Response(200, content);
    if (head.find("GET /moved") == 0)
      return TestHttpServer::Response(302, "", "Location: /file\r\n");
    // The search text has two spaces after the colon and is 14 characters long, which is the
    // offset used below to reach the number. Parsing stops at the dash, so "1000-" gives 1000 and
    // the reply holds the last 4000 bytes. A head without this text gets the whole content with
    // 200.
    size_t range = head.find("Range:  bytes=");
    if (range != std::string::npos) {
      size_t from = strtoull(head.c_str() + range + 14, nullptr, 10);
      return TestHttpServer::Response(206, from < content.size() ? content.substr(from) : "");
    }
    return TestHttpServer::Response(200, content);
  });
  std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  // Code 0 means success; otherwise the HTTP status is reported. A 200 answer to a resume fails
  // because it carries all 5000 bytes, which would not fit behind the 1000 kept ones. Redirects
  // are reported, not followed.
  struct Case {
    const char* name;
    const char* path;
    size_t kept;  // bytes already in the temporary file
    bool resume;
    int code;
    bool complete;  // the target holds the whole content afterwards
  } cases[] = {
      {"fresh", "/file", 0, false, 0, true},
      {"resumed with 206", "/file", 1000, true, 0, true},
      {"resumed but answered 200", "/whole", 1000, true, 200, false},
      {"not found", "/missing", 0, false, 404, false},
      {"redirect", "/moved", 0, false, 302, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The number of finished downloads grows by one per case, so each case gets a target name of
    // its own and no leftovers from the one before.
    std::string target = dir_.File(std::string("out-") + std::to_string(signals_.codes.size()));
    if (c.kept)
      janus_test::WriteFile(target + ".tmp", content.substr(0, c.kept));
    size_t before = signals_.codes.size();
    ASSERT_TRUE(client_.DownloadFile((base + c.path).c_str(), target.c_str(), c.resume));
    ASSERT_TRUE(PumpUntil([&] { return signals_.codes.size() == before + 1; }, 10000));
    EXPECT_EQ(c.code, signals_.codes.back());
    EXPECT_EQ(target, signals_.paths.back());
    // The temporary file must be gone after a failure as well as after a success.
    EXPECT_FALSE(janus_test::FileExists(target + ".tmp"));
    if (c.complete)
      EXPECT_EQ(content, janus_test::ReadFile(target));
    else
      EXPECT_FALSE(janus_test::FileExists(target));
    if (c.kept) {
      // Header() strips leading spaces from the value, so one space is put in front on both sides
      // of the comparison.
      EXPECT_EQ(" bytes=" + std::to_string(c.kept) + "-",
                " " + server.Header(server.heads().size() - 1, "Range"));
    }
  }
  // These calls are refused at once by the return value: an empty address, an empty target, and a
  // target whose folder does not exist.
  EXPECT_FALSE(client_.DownloadFile("", "x", false));
  EXPECT_FALSE(client_.DownloadFile((base + "/file").c_str(), "", false));
  EXPECT_FALSE(client_.DownloadFile((base + "/file").c_str(),
                                    dir_.File("no/such/folder/file").c_str(), false));
}

TEST_F(UpdateAndDownloadTest, ResumeOffsetBeyondTwoGibibytes) {
  std::string target = dir_.File("big");
  // 2147483658, just above the largest signed 32-bit value of 2147483647, so an offset held in an
  // int anywhere on the way would give a wrong Range header.
  const unsigned long long kept = (1ULL << 31) + 10;
  // A sparse file: no disk space is used for the kept part.
  janus_test::WriteFile(target + ".tmp", "");
  ASSERT_EQ(0, truncate((target + ".tmp").c_str(), static_cast<off_t>(kept)));
  TestHttpServer server([](const std::string&) { return TestHttpServer::Response(206, "tail!"); });
  std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/big";
  ASSERT_TRUE(client_.DownloadFile(url.c_str(), target.c_str(), true));
  ASSERT_TRUE(PumpUntil([&] { return !signals_.codes.empty(); }, 10000));
  EXPECT_EQ(0, signals_.codes[0]);
  EXPECT_EQ("bytes=" + std::to_string(kept) + "-", server.Header(0, "Range"));
  struct stat st;
  ASSERT_EQ(0, stat(target.c_str(), &st));
  // The five bytes of "tail!" must land behind the kept part, giving 2147483663 bytes.
  EXPECT_EQ(static_cast<off_t>(kept + 5), st.st_size);
}

}  // namespace
