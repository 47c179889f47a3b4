#ifndef ZELVO_RTC_WEBSOCKETCLIENT_H_
#define ZELVO_RTC_WEBSOCKETCLIENT_H_

#include <string>

#include "webrtc/base/asyncresolverinterface.h"
#include "webrtc/base/asyncsocket.h"
#include "webrtc/base/buffer.h"
#include "webrtc/base/proxyinfo.h"
#include "webrtc/base/sigslot.h"
#include "webrtc/base/socketaddress.h"
#include "webrtc/base/sslsocketfactory.h"
#include "webrtc/base/stream.h"

class WebSocketFrame;

namespace rtc {

class Thread;

// Agent of the WebSocket and HTTP socket factories and the upgrade request's User-Agent.
extern std::string user_agent;

// RFC 6455 client over one ws or wss connection. Sends text and binary messages as single masked
// frames, gathers fragmented messages, answers pings.
// Threading: no lock and no posting of its own. Open, Write, Close, state and both signals belong
// to the thread given at construction (its socket server drives the socket); only the reference
// count may be dropped elsewhere.
class WebSocketClient : public sigslot::has_slots<sigslot::single_threaded> {
 public:
  // A received message larger than this closes the connection with code 0.
  static constexpr size_t kMaxMessageSize = 16 * 1024 * 1024;

  explicit WebSocketClient(Thread* thread);
  virtual ~WebSocketClient();

  int AddRef();
  int Release();

  // Starts connecting to a ws:// or wss:// URL; the outcome arrives through SignalStateChange.
  bool Open(const char* url);
  // Drops the connection silently (no close frame, no signal).
  bool Close();
  bool Write(const std::string& text);
  bool Write(void* data, int length);
  int state() const { return state_; }

  // client, payload (valid only during the emission), length, binary.
  sigslot::signal4<WebSocketClient*, char*, int, bool, sigslot::single_threaded> SignalMessage;
  // client, new StreamState, code: 0 socket closed, 1 name not resolved, 2 upgrade refused.
  sigslot::signal3<WebSocketClient*, int, int, sigslot::single_threaded> SignalStateChange;

 private:
  void connect();
  void close(int code);
  void set_state(StreamState state, int code);
  void StartDNSLookup();
  void OnResolveResult(AsyncResolverInterface* resolver);
  void OnSocketConnect(AsyncSocket* socket);
  void OnSocketRead(AsyncSocket* socket);
  void OnSocketWrite(AsyncSocket* socket);
  void OnSocketClose(AsyncSocket* socket, int error);
  void ProcessFrame(const WebSocketFrame& frame);
  bool WriteFrame(const WebSocketFrame& frame);

  // Upgrade reply handling; false when the reply is incomplete.
  bool ProcessUpgradeReply();
  // Decodes every complete frame; false when the connection was closed meanwhile.
  bool ProcessFrames();
  void ConsumeReceived(size_t bytes);
  void ConsumeSent(size_t bytes);
  // Frees a socket that may be emitting one of its events right now.
  void DisposeSocket(AsyncSocket* socket);

  volatile int ref_count_;
  SocketAddress server_address_;
  std::string path_;
  std::string protocol_;
  AsyncResolverInterface* resolver_;
  AsyncSocket* socket_;
  bool mask_;
  Thread* thread_;
  int state_;
  Buffer recv_buffer_;
  Buffer send_buffer_;
  Buffer message_buffer_;
  bool message_binary_;
  ProxyInfo proxy_;
  SslSocketFactory socket_factory_;
  std::string host_header_;  // host as written in the URL, ":" and the port
  std::string key_;          // Sec-WebSocket-Key of the current connection
  bool gathering_ = false;   // a fragmented message is being gathered
  bool upgrade_sent_ = false;
};

}  // namespace rtc

#endif  // ZELVO_RTC_WEBSOCKETCLIENT_H_
