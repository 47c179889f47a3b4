/*
 * Provides a small signalling client for tests that talk to a Janus gateway over HTTP. Start
 * creates a session, attaches a plugin handle and then launches a thread that long-polls for
 * events. Requests are posted from the caller's thread and return the immediate reply, while
 * asynchronous results arrive through the poller and are looked up later, so callers repeat
 * PluginEvent, Jsep or Saw until something turns up. The event stores are shared between the two
 * threads under one mutex.
 */
#ifndef TESTS_ZELVO_RTC_PC_ECHO_SESSION_H_
#define TESTS_ZELVO_RTC_PC_ECHO_SESSION_H_

#include <json/json.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/zelvo_rtc/janus/janus_test_util.h"

namespace pctest {

// The gateway answers HTTP/1.1 requests with chunked bodies; the helper hands them over as sent.
inline std::string Dechunk(const std::string& body) {
  // For "5\r\nhello\r\n0\r\n\r\n" the first line end is at 1, five bytes are copied from 3, and
  // the position moves to 1 + 2 + 5 + 2 = 10, where size 0 ends the loop. A body that does not
  // follow this form is returned unchanged, so plain JSON passes through.
  std::string out;
  size_t pos = 0;
  while (pos < body.size()) {
    size_t eol = body.find("\r\n", pos);
    if (eol == std::string::npos) return body;
    char* end = nullptr;
    unsigned long size = strtoul(body.c_str() + pos, &end, 16);
    if (end == body.c_str() + pos) return body;
    if (size == 0) break;
    if (eol + 2 + size > body.size()) return body;
    out.append(body, eol + 2, size);
    pos = eol + 2 + size + 2;
  }
  return out;
}

inline Json::Value Parse(const std::string& chunked) {
  std::string text = Dechunk(chunked);
  Json::Value v;
  Json::CharReaderBuilder b;
  std::string errors;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  // Parse errors are not reported; callers have to check the type of the value they get.
  r->parse(text.data(), text.data() + text.size(), &v, &errors);
  return v;
}

inline std::string Write(const Json::Value& v) {
  Json::StreamWriterBuilder b;
  // An empty indentation puts the whole document on one line.
  b["indentation"] = "";
  return Json::writeString(b, v);
}

// A minimal HTTP signalling session with the gateway: create, attach (the echo plugin unless
// told), message, trickle, and a long-poll thread that keeps the events.
class EchoSession {
 public:
  explicit EchoSession(int port, const std::string& plugin = "janus.plugin.echotest")
      : port_(port), plugin_(plugin) {}
  ~EchoSession() {
    // The flag must be cleared before the join, which then waits for the request in progress to
    // return. If Start failed there is no thread to join.
    polling_ = false;
    if (poller_.joinable()) poller_.join();
  }

  // Call it once: assigning to a thread that is still joinable ends the program. The thread starts
  // last, because it reads session_ without a lock.
  bool Start() {
    Json::Value r = Post("/janus", Request("create"));
    if (r["janus"].asString() != "success") return false;
    session_ = r["data"]["id"].asUInt64();
    Json::Value attach = Request("attach");
    attach["plugin"] = plugin_;
    r = Post(Path(false), attach);
    if (r["janus"].asString() != "success") return false;
    handle_ = r["data"]["id"].asUInt64();
    poller_ = std::thread([this] { Poll(); });
    return true;
  }

  // An asynchronous plugin message, with a jsep unless `type` is empty; true when acknowledged.
  bool Message(const Json::Value& body, const std::string& type, const std::string& sdp) {
    Json::Value m = Request("message");
    m["body"] = body;
    if (!type.empty()) {
      m["jsep"]["type"] = type;
      m["jsep"]["sdp"] = sdp;
    }
    // "ack" only means the gateway accepted the message; the plugin's answer comes later as an
    // event.
    return Post(Path(true), m)["janus"].asString() == "ack";
  }

  // A synchronous plugin request: the plugin data of its reply (null when it failed).
  Json::Value Ask(const Json::Value& body) {
    Json::Value m = Request("message");
    m["body"] = body;
    return Post(Path(true), m)["plugindata"]["data"];
  }

  // The plugin data of the first event whose `key` member is `value`; null until then.
  Json::Value PluginEvent(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Events are kept and searched oldest first, so a repeated value keeps returning its first
    // event.
    for (const Json::Value& e : events_) {
      const Json::Value& data = e["plugindata"]["data"];
      if (data.isObject() && data[key].isString() && data[key].asString() == value) return data;
    }
    return Json::Value();
  }

  void Trickle(const std::string& mid, int mline, const std::string& line) {
    Json::Value t = Request("trickle");
    t["candidate"]["candidate"] = line;
    t["candidate"]["sdpMid"] = mid;
    t["candidate"]["sdpMLineIndex"] = mline;
    Post(Path(true), t);
  }

  // The "jsep" of the first event that carried one; null until then.
  Json::Value Jsep() {
    std::lock_guard<std::mutex> lock(mutex_);
    return jsep_;
  }
  bool Saw(const std::string& word) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& w : words_)
      if (w == word) return true;
    return false;
  }

 private:
  Json::Value Request(const char* word) {
    Json::Value v;
    v["janus"] = word;
    // Numbers start at "t1" and differ for every request of this session.
    v["transaction"] = "t" + std::to_string(++transaction_);
    return v;
  }
  std::string Path(bool handle) const {
    // Session 12 with handle 34 gives "/janus/12/34", or "/janus/12" without the handle.
    std::string p = "/janus/" + std::to_string(session_);
    return handle ? p + "/" + std::to_string(handle_) : p;
  }
  Json::Value Post(const std::string& path, const Json::Value& body) {
    std::string reply;
    int status = janus_test::HttpExchange(port_, "POST", path, Write(body), &reply);
    Json::Value v = Parse(reply);
    if (status != 200 || !v.isObject()) {
      fprintf(stderr, "gateway answered %d: %s\n", status, reply.c_str());
      // An empty object lets callers index the result by name without checking for failure first.
      return Json::Value(Json::objectValue);
    }
    return v;
  }
  void Poll() {
    while (polling_) {
      std::string reply;
      // A failed or empty poll goes back to the loop condition, which is where a stop is noticed.
      if (janus_test::HttpExchange(port_, "GET", Path(false) + "?maxev=5", "", &reply, 2000) !=
          200)
        continue;
      Json::Value events = Parse(reply);
      if (!events.isArray() && !events.isObject()) continue;
      if (!events.isArray()) {
        // The copy is needed because the next line overwrites `events`.
        Json::Value one = events;
        events = Json::Value(Json::arrayValue);
        events.append(one);
      }
      // The lock is taken only after the exchange, so readers never wait for the network.
      std::lock_guard<std::mutex> lock(mutex_);
      for (const Json::Value& e : events) {
        words_.push_back(e["janus"].asString());
        events_.push_back(e);
        // Only the first jsep is kept; later ones remain available inside their events.
        if (e.isMember("jsep") && jsep_.isNull()) jsep_ = e["jsep"];
      }
    }
  }

  const int port_;
  const std::string plugin_;
  uint64_t session_ = 0, handle_ = 0;
  std::atomic<int> transaction_{0};
  std::atomic<bool> polling_{true};
  std::thread poller_;
  // Guards jsep_, words_ and events_.
  std::mutex mutex_;
  Json::Value jsep_;
  std::vector<std::string> words_;
  std::vector<Json::Value> events_;
};

}  // namespace pctest

#endif  // TESTS_ZELVO_RTC_PC_ECHO_SESSION_H_
