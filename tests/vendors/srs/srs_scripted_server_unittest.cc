/*
 * Plays the server's part of an RTMP session over loopback, so that the client calls meet answers,
 * refusals and silence chosen message by message. A ScriptedServer accepts one connection on its
 * own thread, does the handshake with raw bytes and then runs the test's script on an SrsProtocol
 * over that socket, while the test thread drives the client. After the script the server thread
 * waits for the connection to end. The client handle must therefore be destroyed before the server
 * object, whose destructor joins that thread.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "vendors/srs/libs/srs_librtmp.h"

namespace {

// Server side of one accepted connection, with the same time-out rules as the client.
class FdIO : public ISrsProtocolReaderWriter {
 public:
  // The descriptor is borrowed; the server thread closes it.
  explicit FdIO(int fd) : fd_(fd) {}
  // May deliver fewer bytes than asked for. An orderly close and a receive error both count as
  // closed, and a failed poll counts as a time-out. The 5 seconds exceed the client time-outs used
  // in these tests, so the client gives up first.
  int read(void* buf, size_t size, ssize_t* nread) override {
    struct pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return ERROR_SOCKET_TIMEOUT;
    ssize_t n = ::recv(fd_, buf, size, 0);
    if (n <= 0) return ERROR_SOCKET_CLOSED;
    *nread = n;
    return ERROR_SUCCESS;
  }
  int write(const void* buf, size_t size) override {
    // A partial send is treated as a failure. MSG_NOSIGNAL turns a write to a vanished client into
    // an error instead of a SIGPIPE that would end the test process.
    return ::send(fd_, buf, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size) ? ERROR_SUCCESS : ERROR_SOCKET_WRITE;
  }
  // The interface requires these setters, but the wait in read is fixed.
  void set_recv_timeout(int64_t) override {}
  void set_send_timeout(int64_t) override {}
  int64_t get_recv_bytes() const override { return 0; }
  int64_t get_send_bytes() const override { return 0; }

 private:
  int fd_;
};

// A loopback RTMP server that does the handshake and then runs a script of messages.
class ScriptedServer {
 public:
  using Script = std::function<void(SrsProtocol&)>;
  // The socket is already listening when the constructor returns, so a client can use url() at
  // once, even before the thread reaches accept.
  explicit ScriptedServer(Script script) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    listen(listen_fd_, 1);
    // The address was bound with port 0, which lets the system choose a free port; this finds out
    // which one.
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The script is captured by value because the thread outlives the constructor's parameter.
    thread_ = std::thread([this, script] {
      int fd = accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      FdIO io(fd);
      // C0 and C1 take 1 + 1536 bytes, and the reply S0, S1 and S2 takes 1 + 1536 + 1536 = 3073.
      // Only the version byte, 3, is meaningful; the rest is filler, so S2 does not echo C1.
      std::vector<char> buf(1537);
      std::vector<char> s(3073, 0x5A);
      s[0] = 3;
      // C2 must be consumed before the protocol object reads, or its 1536 bytes would be parsed as
      // chunks.
      if (ReadAll(&io, buf.data(), 1537) && io.write(s.data(), s.size()) == 0 && ReadAll(&io, buf.data(), 1536)) {
        SrsProtocol protocol(&io);
        script(protocol);
      }
      // Hold the connection until the client is done with it.
      char c;
      // The cases that expect a time-out depend on this loop: closing as soon as the script ends
      // would show the client a lost connection instead of silence.
      while (::recv(fd, &c, 1, 0) > 0) {
      }
      close(fd);
    });
  }
  ~ScriptedServer() {
    // Wakes the thread if it still sits in accept because no client came. The descriptor is closed
    // only after the join, so its number can't be reused while the thread may still need it.
    shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    close(listen_fd_);
  }
  std::string url() const { return "rtmp://127.0.0.1:" + std::to_string(port_) + "/live/s"; }

 private:
  // TCP may deliver a handshake block in pieces, so this reads on until `n` bytes are there, or
  // returns false on a time-out or close.
  static bool ReadAll(FdIO* io, char* p, size_t n) {
    while (n > 0) {
      ssize_t got = 0;
      if (io->read(p, n, &got) != 0) return false;
      p += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }
  int listen_fd_;
  int port_ = 0;
  std::thread thread_;
};

// Waits for the client's command `name` and returns its transaction id.
double Expect(SrsProtocol& p, const std::string& name) {
  // Other message types and commands with other names are dropped, so a script names just the
  // commands it waits for. A failed receive ends the wait with -1.
  for (;;) {
    SrsCommonMessage msg;
    if (p.recv_message(&msg) != 0) return -1;
    SrsAmf0Command cmd;
    if (msg.type == RTMP_MSG_AMF0CommandMessage &&
        cmd.decode(msg.payload.data(), static_cast<int>(msg.payload.size())) == 0 && cmd.name() == name) {
      return cmd.transaction_id();
    }
  }
}

void Send(SrsProtocol& p, int32_t stream_id, const std::vector<Flash::AS_Value*>& values) {
  std::string payload;
  srs_amf0_encode(values, &payload);
  p.send_message(3, RTMP_MSG_AMF0CommandMessage, 0, stream_id, payload.data(), static_cast<int>(payload.size()));
}

Flash::AS_Object* Info(const std::string& level, const std::string& code) {
  Flash::AS_Object* o = new Flash::AS_Object();
  o->UpdateVar("level", new Flash::AS_String(level));
  o->UpdateVar("code", new Flash::AS_String(code));
  return o;
}

// Both replies repeat the transaction id of the request they answer. The final value, 1, is the
// new stream's id, which the scripts then use for their onStatus and media messages.
void AcceptConnectAndCreate(SrsProtocol& p) {
  double tid = Expect(p, "connect");
  Send(p, 0, {new Flash::AS_String("_result"), new Flash::AS_Double(tid), new Flash::AS_NullType(),
              Info("status", "NetConnection.Connect.Success")});
  tid = Expect(p, "createStream");
  Send(p, 0, {new Flash::AS_String("_result"), new Flash::AS_Double(tid), new Flash::AS_NullType(),
              new Flash::AS_Double(1)});
}

// One FLV-style part of an aggregate message.
std::string AggregatePart(char type, uint32_t ts, const std::string& body) {
  // The 11-byte header holds the type, a 3-byte size, the low 24 bits of the time, its high byte
  // and a 3-byte stream id left at zero. A trailing 4-byte size counts header and body: a 4-byte
  // body gives 15, and 19 bytes in all.
  std::string part(11, '\0');
  part[0] = type;
  srs_put_u24(&part[1], static_cast<uint32_t>(body.size()));
  srs_put_u24(&part[4], ts & 0xFFFFFF);
  part[7] = static_cast<char>(ts >> 24);
  part += body;
  char back[4];
  srs_put_u32(back, static_cast<uint32_t>(11 + body.size()));
  return part + std::string(back, 4);
}

struct Read {
  int ret;
  char type;
  uint32_t ts;
  std::string data;
};

Read ReadOne(srs_rtmp_t rtmp) {
  Read r = {0, 0, 0, ""};
  char* data = nullptr;
  int size = 0;
  // A packet's buffer belongs to the caller, so it is copied and freed here. If the read leaves
  // `data` null, the result's data stays empty.
  r.ret = srs_rtmp_read_packet(rtmp, &r.type, &r.ts, &data, &size);
  if (data) r.data.assign(data, size);
  delete[] data;
  return r;
}

srs_rtmp_t Connect(const std::string& url, int timeout_ms) {
  srs_rtmp_t rtmp = srs_rtmp_create(url.c_str());
  srs_rtmp_set_timeout(rtmp, timeout_ms, timeout_ms);
  // EXPECT is used because ASSERT can't return from a function with a result. The handle is
  // returned even when the handshake fails, and the caller destroys it.
  EXPECT_EQ(0, srs_rtmp_handshake(rtmp));
  return rtmp;
}

}  // namespace

// Media that comes before the play is accepted is kept; aggregates are split with their times
// moved onto the aggregate's own; AMF3 data comes out as script data.
TEST(ScriptedServerTest, PlayKeepsEarlyMediaAndSplitsAggregates) {
  ScriptedServer server([](SrsProtocol& p) {
    AcceptConnectAndCreate(p);
    Expect(p, "play");
    // Sent ahead of the onStatus that accepts the play. The literal is split because the "e" of
    // "early" would otherwise be read as another hex digit of \x00.
    p.send_message(6, RTMP_MSG_VideoMessage, 10, 1, "\x17\x00" "early", 7);
    Send(p, 1, {new Flash::AS_String("onStatus"), new Flash::AS_Double(0), new Flash::AS_NullType(),
                Info("status", "NetStream.Play.Start")});
    std::string agg = AggregatePart(8, 1000, "\xaf\x01" "aa") + AggregatePart(9, 1040, "\x27\x01vv");
    p.send_message(6, RTMP_MSG_AggregateMessage, 5000, 1, agg.data(), static_cast<int>(agg.size()));
    std::string amf3 = std::string(1, '\0') + "\x02\x00\x04meta";
    p.send_message(5, RTMP_MSG_AMF3DataMessage, 5100, 1, amf3.data(), static_cast<int>(amf3.size()));
    // A whole part with this body is 11 + 3 + 4 = 18 bytes. Cut to 12, it has its full header but
    // one byte of the three it announces.
    std::string broken = AggregatePart(8, 0, "abc").substr(0, 12);
    p.send_message(6, RTMP_MSG_AggregateMessage, 6000, 1, broken.data(), static_cast<int>(broken.size()));
  });
  srs_rtmp_t rtmp = Connect(server.url(), 3000);
  ASSERT_EQ(0, srs_rtmp_connect_app(rtmp));
  ASSERT_EQ(0, srs_rtmp_play_stream(rtmp));
  Read r = ReadOne(rtmp);
  EXPECT_EQ(0, r.ret);
  EXPECT_EQ(9, r.type);
  EXPECT_EQ(10u, r.ts);
  r = ReadOne(rtmp);
  EXPECT_EQ(8, r.type);
  EXPECT_EQ(5000u, r.ts);
  EXPECT_EQ("\xaf\x01" "aa", r.data);
  r = ReadOne(rtmp);
  EXPECT_EQ(9, r.type);
  // The first part's time maps to the aggregate's own: 1000 becomes 5000, so 1040 becomes 5040.
  EXPECT_EQ(5040u, r.ts);
  r = ReadOne(rtmp);
  EXPECT_EQ(18, r.type);
  EXPECT_EQ("\x02\x00\x04meta", r.data);
  EXPECT_EQ(ERROR_RTMP_AGGREGATE, ReadOne(rtmp).ret);
  srs_rtmp_destroy(rtmp);
}

// Refusals and silence in each command step fail the step instead of hanging.
TEST(ScriptedServerTest, CommandStepsFailOnRefusalOrSilence) {
  struct Case {
    const char* what;
    ScriptedServer::Script script;
    bool publish;
    // The expected result of connect. If it is not 0, the publish or play step is skipped and
    // stream_result goes unused.
    int connect_result;
    int stream_result;
  };
  const Case cases[] = {
      {"connect refused",
       [](SrsProtocol& p) {
         double tid = Expect(p, "connect");
         Send(p, 0, {new Flash::AS_String("_error"), new Flash::AS_Double(tid), new Flash::AS_NullType(),
                     Info("error", "NetConnection.Connect.Rejected")});
       },
       true, ERROR_RTMP_COMMAND_REFUSED, 0},
      {"connect unanswered", [](SrsProtocol& p) { Expect(p, "connect"); }, true, ERROR_SOCKET_TIMEOUT, 0},
      {"publish refused",
       [](SrsProtocol& p) {
         AcceptConnectAndCreate(p);
         Expect(p, "publish");
         // This refusal comes as an onStatus with transaction id 0, not as an _error carrying the
         // id of the publish command.
         Send(p, 1, {new Flash::AS_String("onStatus"), new Flash::AS_Double(0), new Flash::AS_NullType(),
                     Info("error", "NetStream.Publish.BadName")});
       },
       true, 0, ERROR_RTMP_COMMAND_REFUSED},
      {"play unanswered",
       [](SrsProtocol& p) {
         AcceptConnectAndCreate(p);
         Expect(p, "play");
       },
       false, 0, ERROR_SOCKET_TIMEOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedServer server(c.script);
    // The silent cases wait out this time-out in full, so it is kept short.
    srs_rtmp_t rtmp = Connect(server.url(), 300);
    EXPECT_EQ(c.connect_result, srs_rtmp_connect_app(rtmp));
    if (c.connect_result == 0) {
      EXPECT_EQ(c.stream_result, c.publish ? srs_rtmp_publish_stream(rtmp) : srs_rtmp_play_stream(rtmp));
    }
    // Ends the connection so that the server's destructor, which runs at the end of this pass, can
    // join its thread.
    srs_rtmp_destroy(rtmp);
  }
}
