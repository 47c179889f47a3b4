// Sequential "keepalive" requests against a local Janus: our session client over HTTP and over
// WebSocket, and libcurl (HTTP, keep-alive) as the peer. Run: bench_janus [--requests=N]
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>

#include "tests/zelvo_rtc/janus/janus_test_util.h"
#include "webrtc/base/messagequeue.h"
#include "webrtc/base/thread.h"
#include "webrtc/base/timeutils.h"
#include "zelvo_rtc/janus_client2.h"

namespace {

// Compares the request rate of JanusClient2 with plain libcurl against one gateway started by
// main. Each benchmark opens its session before the timed loop, then sends one keepalive at a time
// and waits for its ack. Our client needs this thread's message loop to make progress, so RunUntil
// pumps it while AckCounter records the replies; libcurl simply blocks. RateReporter turns the
// times into g_rate, which main prints at the end.
int g_requests = 2000;
janus_test::RealJanus* g_janus = nullptr;
double g_rate[3] = {0, 0, 0};  // ours over HTTP, ours over WebSocket, libcurl

class Wake : public rtc::MessageHandler {
 public:
  // Empty on purpose: the arrival of the message is what ends the wait in RunUntil.
  void OnMessage(rtc::Message*) override {}
};

// Counts acks. A WebSocket reply is handled inside the loop's wait, which only returns for a
// posted message, so it wakes the loop; over HTTP the request's own completion message does.
class AckCounter : public sigslot::has_slots<sigslot::single_threaded> {
 public:
  explicit AckCounter(bool wake) : wake_loop(wake) {}
  void OnResponse(int code, const Json::Value&, zelvo_rtc::JanusRequest*) {
    if (code == zelvo_rtc::RESP_ACK)
      ++acks;
    else
      ++failures;
    if (wake_loop)
      rtc::Thread::Current()->Post(&wake, 0);
  }
  bool wake_loop;
  int acks = 0;
  int failures = 0;
  Wake wake;
};

class Connected : public sigslot::has_slots<sigslot::single_threaded> {
 public:
  void On(std::string) { done = true; }
  bool done = false;
};

// Handles this thread's messages until done() holds, and gives false after the timeout. The
// condition is tested again after each message or 50 ms without one. A reply that posts no message
// would thus be noticed up to 50 ms late, holding sequential requests to about 20 a second.
bool RunUntil(const std::function<bool()>& done, int timeout_ms) {
  rtc::Thread* thread = rtc::Thread::Current();
  int64_t deadline = rtc::TimeMillis() + timeout_ms;
  while (!done()) {
    if (rtc::TimeMillis() > deadline)
      return false;
    rtc::Message msg;
    if (thread->Get(&msg, 50))
      thread->Dispatch(&msg);
  }
  return true;
}

void OurKeepalives(benchmark::State& state, bool websocket) {
  zelvo_rtc::JanusClient2 client;
  Connected connected;
  client.SignalConnected.connect(&connected, &Connected::On);
  client.Connect(websocket ? g_janus->ws_url() : g_janus->http_url());
  if (!RunUntil([&] { return connected.done; }, 10000)) {
    state.SkipWithError("no session");
    return;
  }
  AckCounter counter(websocket);
  for (auto _ : state) {
    // Counts failures too, so an error reply ends the wait at once instead of running into the
    // timeout.
    int before = counter.acks + counter.failures;
    zelvo_rtc::JanusRequest* request = client.MakeRequest(zelvo_rtc::ACTION_KEEPALIVE, nullptr);
    // Connected before the request starts, so its answer can't be missed.
    request->SignalResponse.connect(&counter, &AckCounter::OnResponse);
    client.StartRequest(request);
    if (!RunUntil([&] { return counter.acks + counter.failures > before; }, 10000)) {
      state.SkipWithError("no reply");
      break;
    }
  }
  // One failed reply discards the whole run; RateReporter then leaves the rate at 0.
  if (counter.failures)
    state.SkipWithError("failed requests");
  client.Clear();
}

void BM_OurHttp(benchmark::State& state) {
  OurKeepalives(state, false);
}

void BM_OurWebSocket(benchmark::State& state) {
  OurKeepalives(state, true);
}

// Must return the full byte count, as libcurl treats any other value as a write error and stops
// the transfer.
size_t CurlWrite(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Uses one handle for everything, which lets libcurl keep the connection open between requests.
// The first POST creates the session, and its id becomes the path for the keepalives.
void BM_CurlHttp(benchmark::State& state) {
  CURL* curl = curl_easy_init();
  std::string reply;
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CurlWrite);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(curl, CURLOPT_URL, g_janus->http_url().c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "{\"janus\":\"create\",\"transaction\":\"bench0000001\"}");
  if (curl_easy_perform(curl) != CURLE_OK) {
    state.SkipWithError("no session");
    curl_easy_cleanup(curl);
    return;
  }
  Json::Value created;
  Json::Reader().parse(reply, created);
  std::string url = g_janus->http_url() + "/" + std::to_string(created["data"]["id"].asUInt64());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  struct curl_slist* headers = curl_slist_append(nullptr, "Content-Type: text/json");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  int n = 0;
  for (auto _ : state) {
    // CurlWrite appends, so without this an old "ack" would make a later failed request look
    // answered.
    reply.clear();
    std::string body = "{\"janus\":\"keepalive\",\"transaction\":\"k" + std::to_string(++n) + "\"}";
    // libcurl takes its own copy, so the handle keeps no pointer to body once this iteration ends.
    curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, body.c_str());
    if (curl_easy_perform(curl) != CURLE_OK || reply.find("\"ack\"") == std::string::npos) {
      state.SkipWithError("failed request");
      break;
    }
  }
  // libcurl doesn't copy the header list, so it has to live until the last request is done.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}

// Keeps the rate of each benchmark for the closing ratio.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Still in nanoseconds; the next line divides by 1e9. 2000 requests at 250,000 ns each take
      // 0.5 s, a rate of 4000 a second.
      double seconds = run.GetAdjustedRealTime() * run.iterations;
      double rate = run.iterations / (seconds / 1e9);
      std::string name = run.benchmark_name();
      // The names registered in main decide the slot, and any name without either marker lands in
      // libcurl's. A new benchmark needs a slot of its own here.
      int slot = name.find("OurHttp") != std::string::npos ? 0
                 : name.find("OurWebSocket") != std::string::npos ? 1 : 2;
      // The conversion holds only for nanoseconds, so a benchmark registered with another unit
      // would keep a rate of 0.
      if (run.time_unit == benchmark::kNanosecond && !run.error_occurred)
        g_rate[slot] = rate;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "--requests=", 11) == 0)
      g_requests = atoi(argv[i] + 11);
  }
  benchmark::Initialize(&argc, argv);
  // The benchmarks run on this thread and RunUntil pumps it, so the client's signals have to
  // arrive here. Set before any client exists.
  janus_test::UseCurrentThreadAsSignalThread();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  janus_test::RealJanus janus;
  if (!janus.ok()) {
    fprintf(stderr, "janus did not start\n%s\n", janus.log().c_str());
    return 1;
  }
  // The benchmark functions reach the gateway only through this pointer, so it is set before they
  // run; janus lives until main returns.
  g_janus = &janus;
  benchmark::RegisterBenchmark("keepalive/libcurl_http", BM_CurlHttp)
      ->Iterations(g_requests)->UseRealTime()->Unit(benchmark::kNanosecond);
  benchmark::RegisterBenchmark("keepalive/ours_http/OurHttp", BM_OurHttp)
      ->Iterations(g_requests)->UseRealTime()->Unit(benchmark::kNanosecond);
  benchmark::RegisterBenchmark("keepalive/ours_websocket/OurWebSocket", BM_OurWebSocket)
      ->Iterations(g_requests)->UseRealTime()->Unit(benchmark::kNanosecond);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("requests/s: ours over HTTP %.0f, libcurl over HTTP %.0f, ours over WebSocket %.0f\n",
         g_rate[0], g_rate[2], g_rate[1]);
  // The rate is 0 if libcurl's run failed or was filtered out, and then no ratio is printed.
  if (g_rate[2] > 0)
    printf("ratio ours/libcurl over HTTP: %.2f (goal: >= 1.00)\n", g_rate[0] / g_rate[2]);
  curl_global_cleanup();
  return 0;
}
