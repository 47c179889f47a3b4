/*
 * Exercises TCP and UDP sockets over the loopback interface, with a server thread and a client
 * thread that each run a loop and own their sockets. The test thread creates, attaches and deletes
 * sockets mainly through Invoke on the owner, whose loop then delivers the events to a sink.
 * Handlers store their results first and signal an rtc::Event afterwards; the test thread waits
 * with a time limit and then checks. Every sink must be attached before the action whose event it
 * is to see. The last two tests use a socket server directly, without such threads.
 */
#include "webrtc/base/physicalsocketserver.h"

#include <memory>
#include <mutex>
#include <string>

#include "gtest/gtest.h"
#include "webrtc/base/event.h"
#include "webrtc/base/socketaddress.h"
#include "webrtc/base/thread.h"
#include "webrtc/base/timeutils.h"

namespace {

using rtc::AsyncSocket;
using rtc::SocketAddress;
using rtc::Thread;

// Collects the events of one socket; checks they arrive on the thread that owns it.
class SocketSink : public sigslot::has_slots<> {
 public:
  explicit SocketSink(Thread* owner) : owner_(owner) {}

  void Attach(AsyncSocket* s) {
    s->SignalConnectEvent.connect(this, &SocketSink::OnConnect);
    s->SignalReadEvent.connect(this, &SocketSink::OnRead);
    s->SignalWriteEvent.connect(this, &SocketSink::OnWrite);
    s->SignalCloseEvent.connect(this, &SocketSink::OnClose);
  }

  void OnConnect(AsyncSocket*) {
    CheckThread();
    connected.Set();
  }
  void OnRead(AsyncSocket* s) {
    CheckThread();
    if (s->GetState() == rtc::Socket::CS_CONNECTING) {  // a listener
      // Accept also fills in the peer's address. Both it and the socket are stored before readable
      // is set, so a woken waiter finds them.
      std::unique_ptr<AsyncSocket> accepted(s->Accept(&accepted_from));
      if (accepted) {
        std::lock_guard<std::mutex> lock(mutex_);
        accepted_ = std::move(accepted);
      }
      readable.Set();
      return;
    }
    char buf[4096];
    int n;
    // Reads until Recv returns nothing more or would block, since one event can stand for many
    // bytes. The lock is held only for the append, so the test thread is not kept waiting during
    // the read.
    while ((n = s->Recv(buf, sizeof(buf))) > 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      data_.append(buf, n);
    }
    readable.Set();
  }
  void OnWrite(AsyncSocket*) { CheckThread(); }
  void OnClose(AsyncSocket*, int err) {
    CheckThread();
    // Stored before closed is set, so whoever wakes up from closed reads the final value.
    close_error = err;
    closed.Set();
  }

  // Waits until at least n bytes came in.
  std::string WaitForData(size_t n) {
    // After five seconds the data received so far is returned, so a stalled transfer shows up as a
    // failed comparison instead of a hang. The result can also be longer than n.
    int64_t deadline = rtc::TimeMillis() + 5000;
    while (true) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (data_.size() >= n || rtc::TimeMillis() > deadline) return data_;
      }
      // The lock is released before this wait, otherwise OnRead could not append. One signal may
      // cover several reads, so the size is what counts, and it is checked again at least every
      // 100 ms.
      readable.Wait(100);
    }
  }
  std::unique_ptr<AsyncSocket> TakeAccepted() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Moving out leaves the member null, so a second call returns null until another connection is
    // accepted.
    return std::move(accepted_);
  }

  // connected and closed are manual-reset events that stay set once signalled, so waiting late
  // still works. readable resets when a wait consumes it.
  rtc::Event connected{true, false};
  rtc::Event readable{false, false};
  rtc::Event closed{true, false};
  // -1 stands for no close event yet, because 0 is a valid result for an orderly close.
  int close_error = -1;
  // Once set, this is not cleared, so a single check at the end of a test covers all earlier
  // events.
  bool wrong_thread = false;
  SocketAddress accepted_from;

 private:
  void CheckThread() {
    if (!owner_->IsCurrent()) wrong_thread = true;
  }

  // Not owned; the thread must outlive the sink.
  Thread* owner_;
  std::mutex mutex_;
  std::string data_;
  std::unique_ptr<AsyncSocket> accepted_;
};

// Creates the socket on the given thread from that thread's own socket server. The caller takes
// ownership of the raw pointer.
AsyncSocket* CreateOn(Thread* thread, int family, int type) {
  return thread->Invoke<AsyncSocket*>(
      [=] { return thread->socketserver()->CreateAsyncSocket(family, type); });
}

// Destroys the socket on its owner thread, where none of its handlers can be running at the same
// moment. The caller's pointer is null afterwards, so nothing is left to delete on the test
// thread.
void DeleteOn(Thread* thread, std::unique_ptr<AsyncSocket>* socket) {
  thread->Invoke<void>([&] { socket->reset(); });
}

// The parameter is a loopback address as text, from which each test derives the address family.
class PhysicalSocketTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // Invoke needs a running loop, so both threads must be up before a test body uses them.
    ASSERT_TRUE(server_thread_.Start());
    ASSERT_TRUE(client_thread_.Start());
  }
  Thread server_thread_;
  Thread client_thread_;
};

TEST_P(PhysicalSocketTest, TcpConnectSendRecvCloseBetweenTwoThreads) {
  SocketAddress loopback(GetParam(), 0);
  const int family = loopback.family();
  SocketSink listen_sink(&server_thread_), server_sink(&server_thread_),
      client_sink(&client_thread_);

  std::unique_ptr<AsyncSocket> listener(CreateOn(&server_thread_, family, SOCK_STREAM));
  ASSERT_TRUE(listener);
  SocketAddress server_addr = server_thread_.Invoke<SocketAddress>([&] {
    listen_sink.Attach(listener.get());
    // Port 0 lets the system choose a free port, which GetLocalAddress then reports. A failure is
    // passed out of the lambda as an empty address.
    if (listener->Bind(loopback) != 0 || listener->Listen(5) != 0) return SocketAddress();
    return listener->GetLocalAddress();
  });
  // Only a missing IPv6 loopback is excused; a failed IPv4 bind goes on to the port check and
  // fails there.
  if (server_addr.IsNil() && family == AF_INET6) GTEST_SKIP() << "no IPv6 loopback";
  ASSERT_NE(0, server_addr.port());
  EXPECT_EQ(loopback.ipaddr(), server_addr.ipaddr());

  std::unique_ptr<AsyncSocket> client(CreateOn(&client_thread_, family, SOCK_STREAM));
  ASSERT_TRUE(client);
  int rc = client_thread_.Invoke<int>([&] {
    // Attached before Connect, so the connect event cannot be missed.
    client_sink.Attach(client.get());
    return client->Connect(server_addr);
  });
  // Zero only says that the attempt did not fail at once; the event tells when the connection
  // stands.
  ASSERT_EQ(0, rc);
  ASSERT_TRUE(client_sink.connected.Wait(5000));
  EXPECT_EQ(rtc::Socket::CS_CONNECTED, client->GetState());
  EXPECT_EQ(server_addr, client->GetRemoteAddress());

  ASSERT_TRUE(listen_sink.readable.Wait(5000));
  std::unique_ptr<AsyncSocket> accepted = listen_sink.TakeAccepted();
  ASSERT_TRUE(accepted);
  EXPECT_EQ(client->GetLocalAddress(), listen_sink.accepted_from);
  // The client has sent nothing yet, so no data can arrive before this sink is listening.
  server_thread_.Invoke<void>([&] { server_sink.Attach(accepted.get()); });

  // Larger than one read, so the reader must drain it over several events.
  std::string request(200000, 'q');
  // Five bytes replace five, so the size stays 200000. The distinct start reveals data lost or
  // misplaced at the front.
  request.replace(0, 5, "hello");
  client_thread_.Invoke<void>([&] {
    size_t sent = 0;
    while (sent < request.size()) {
      // Send may take only part of the data. If it takes 65536 bytes, the next call starts at that
      // offset with 134464 left.
      int n = client->Send(request.data() + sent, request.size() - sent);
      if (n <= 0) {
        // Tells a full send buffer from a real error. A failed ASSERT leaves only the lambda,
        // which is why the lambda must return void.
        ASSERT_TRUE(client->IsBlocking());
        client_thread_.ProcessMessages(10);  // let the peer drain
        continue;
      }
      sent += n;
    }
  });
  EXPECT_EQ(request, server_sink.WaitForData(request.size()));

  server_thread_.Invoke<void>([&] { EXPECT_EQ(5, accepted->Send("world", 5)); });
  EXPECT_EQ("world", client_sink.WaitForData(5));

  // Closing one end gives the other a close event without error.
  client_thread_.Invoke<void>([&] { EXPECT_EQ(0, client->Close()); });
  EXPECT_EQ(rtc::Socket::CS_CLOSED, client->GetState());
  ASSERT_TRUE(server_sink.closed.Wait(5000));
  EXPECT_EQ(0, server_sink.close_error);
  EXPECT_EQ(rtc::Socket::CS_CLOSED, accepted->GetState());
  EXPECT_FALSE(client_sink.closed.Wait(0));  // the closing side gets no event of its own

  EXPECT_FALSE(listen_sink.wrong_thread || server_sink.wrong_thread || client_sink.wrong_thread);
  // Deleting the sockets on their owners ends event delivery before the sinks go out of scope.
  DeleteOn(&server_thread_, &accepted);
  DeleteOn(&server_thread_, &listener);
  DeleteOn(&client_thread_, &client);
}

TEST_P(PhysicalSocketTest, RefusedConnectionGivesCloseEventWithError) {
  SocketAddress loopback(GetParam(), 0);
  // A port that was just free and has no listener.
  std::unique_ptr<rtc::Socket> probe(
      client_thread_.socketserver()->CreateSocket(loopback.family(), SOCK_STREAM));
  ASSERT_TRUE(probe);
  if (probe->Bind(loopback) != 0) GTEST_SKIP() << "address not available";
  // The port was chosen by Bind, so it has to be read before the probe is closed.
  SocketAddress dead = probe->GetLocalAddress();
  probe.reset();

  SocketSink sink(&client_thread_);
  std::unique_ptr<AsyncSocket> client(CreateOn(&client_thread_, loopback.family(), SOCK_STREAM));
  ASSERT_TRUE(client);
  client_thread_.Invoke<void>([&] { sink.Attach(client.get()); });
  // Connect from this thread while the owner waits in its loop: the loop must wake up to
  // watch the socket, and the event still arrives on the owner.
  ASSERT_EQ(0, client->Connect(dead));
  ASSERT_TRUE(sink.closed.Wait(5000));
  // Connect itself returned 0; the refusal arrives later as a close event, and no connect event
  // comes before it.
  EXPECT_EQ(ECONNREFUSED, sink.close_error);
  EXPECT_FALSE(sink.connected.Wait(0));
  EXPECT_EQ(rtc::Socket::CS_CLOSED, client->GetState());
  EXPECT_FALSE(sink.wrong_thread);
  DeleteOn(&client_thread_, &client);
}

TEST_P(PhysicalSocketTest, UdpSendToAndRecvFrom) {
  SocketAddress loopback(GetParam(), 0);
  SocketSink sink(&server_thread_);
  std::unique_ptr<AsyncSocket> receiver(CreateOn(&server_thread_, loopback.family(), SOCK_DGRAM));
  std::unique_ptr<AsyncSocket> sender(CreateOn(&client_thread_, loopback.family(), SOCK_DGRAM));
  ASSERT_TRUE(receiver && sender);
  SocketAddress addr = server_thread_.Invoke<SocketAddress>([&] {
    if (receiver->Bind(loopback) != 0) return SocketAddress();
    // Read in the handler with RecvFrom instead of the sink's Recv, to see the sender.
    return receiver->GetLocalAddress();
  });
  if (addr.IsNil()) GTEST_SKIP() << "address not available";

  rtc::Event got(false, false);
  std::string payload;
  SocketAddress from;
  // A local class cannot use the function's local variables, so it gets pointers to them. They are
  // filled in before the handler is connected.
  struct Reader : sigslot::has_slots<> {
    void OnRead(AsyncSocket* s) {
      char buf[100];
      int n = s->RecvFrom(buf, sizeof(buf), from);
      // Zero is accepted because a datagram may be empty. Payload and sender are both written
      // before the event is set.
      if (n >= 0) {
        payload->assign(buf, n);
        got->Set();
      }
    }
    std::string* payload;
    SocketAddress* from;
    rtc::Event* got;
  } reader;
  reader.payload = &payload;
  reader.from = &from;
  reader.got = &got;
  server_thread_.Invoke<void>([&] { receiver->SignalReadEvent.connect(&reader, &Reader::OnRead); });

  SocketAddress sent_from = client_thread_.Invoke<SocketAddress>([&] {
    // Binding gives the sender a definite address, which the receiver must later report as the
    // origin.
    EXPECT_EQ(0, sender->Bind(loopback));
    EXPECT_EQ(4, sender->SendTo("ping", 4, addr));
    return sender->GetLocalAddress();
  });
  ASSERT_TRUE(got.Wait(5000));
  EXPECT_EQ("ping", payload);
  EXPECT_EQ(sent_from, from);
  DeleteOn(&server_thread_, &receiver);
  DeleteOn(&client_thread_, &sender);
}

TEST_P(PhysicalSocketTest, AdapterForwardsCallsAndReportsEventsAsItself) {
  SocketAddress loopback(GetParam(), 0);
  std::unique_ptr<AsyncSocket> listener(CreateOn(&server_thread_, loopback.family(), SOCK_STREAM));
  ASSERT_TRUE(listener);
  SocketAddress addr = server_thread_.Invoke<SocketAddress>([&] {
    // No one accepts here. The system completes the handshake for a listening socket by itself,
    // which is enough for the client's connect event.
    if (listener->Bind(loopback) != 0 || listener->Listen(1) != 0) return SocketAddress();
    return listener->GetLocalAddress();
  });
  if (addr.IsNil()) GTEST_SKIP() << "address not available";

  struct Seen : sigslot::has_slots<> {
    void OnConnect(AsyncSocket* s) {
      // Keeps the pointer passed with the event, which must be the adapter and not the socket
      // inside it.
      from = s;
      connected.Set();
    }
    AsyncSocket* from = nullptr;
    rtc::Event connected{true, false};
  } seen;
  std::unique_ptr<rtc::AsyncSocketAdapter> adapter;
  client_thread_.Invoke<void>([&] {
    adapter.reset(new rtc::AsyncSocketAdapter(
        client_thread_.socketserver()->CreateAsyncSocket(loopback.family(), SOCK_STREAM)));
    adapter->SignalConnectEvent.connect(&seen, &Seen::OnConnect);
    EXPECT_EQ(0, adapter->Connect(addr));
  });
  ASSERT_TRUE(seen.connected.Wait(5000));
  EXPECT_EQ(adapter.get(), seen.from);
  EXPECT_EQ(rtc::Socket::CS_CONNECTED, adapter->GetState());
  EXPECT_EQ(addr, adapter->GetRemoteAddress());
  client_thread_.Invoke<void>([&] { adapter.reset(); });  // deletes the wrapped socket too
  DeleteOn(&server_thread_, &listener);
}

// Each of the four parameterised tests runs once for IPv4 and once for IPv6.
INSTANTIATE_TEST_SUITE_P(Loopback, PhysicalSocketTest, ::testing::Values("127.0.0.1", "::1"));

TEST(PhysicalSocketServerTest, WakeUpEndsWaitFromAnotherThread) {
  rtc::PhysicalSocketServer ss;
  const int64_t start = rtc::TimeMillis();
  std::thread waker([&] {
    rtc::Thread::SleepMs(30);
    ss.WakeUp();
  });
  // No timeout applies here, so only the WakeUp from the other thread can end the wait.
  EXPECT_TRUE(ss.Wait(rtc::SocketServer::kForever, true));
  waker.join();
  EXPECT_LT(rtc::TimeMillis() - start, 5000);
  // Without activity a timed wait returns after its time.
  EXPECT_TRUE(ss.Wait(20, true));
}

TEST(PhysicalSocketServerTest, ConnectToUnresolvedNameFails) {
  rtc::PhysicalSocketServer ss;
  std::unique_ptr<AsyncSocket> s(ss.CreateAsyncSocket(AF_INET, SOCK_STREAM));
  ASSERT_TRUE(s);
  // The .invalid domain is reserved and has no addresses. Connect reports the failure directly,
  // and the socket stays closed.
  EXPECT_EQ(rtc::SOCKET_ERROR, s->Connect(SocketAddress("example.invalid", 80)));
  EXPECT_NE(0, s->GetError());
  EXPECT_EQ(rtc::Socket::CS_CLOSED, s->GetState());
}

}  // namespace
