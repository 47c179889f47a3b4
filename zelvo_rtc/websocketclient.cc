/*
 * Speaks the client side of the WebSocket protocol over an asynchronous socket. Open parses the
 * URL and calls connect, which runs twice when the host name must first be looked up;
 * OnSocketConnect sends the upgrade request, and OnSocketRead checks the reply and then cuts the
 * bytes into frames for SignalMessage. Outgoing frames queue in send_buffer_ until OnSocketWrite
 * can send them. close reports the end to the owner and keeps the socket object, while Close
 * detaches and disposes of it without a signal. Handlers may close, reopen or release the client,
 * so reading goes on only after socket_ and state_ are checked again.
 */
#include "zelvo_rtc/websocketclient.h"

#include <errno.h>
#include <openssl/rand.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>

#include "webrtc/base/asyncresolver.h"
#include "webrtc/base/atomicops.h"
#include "webrtc/base/base64.h"
#include "webrtc/base/logging.h"
#include "webrtc/base/messagedigest.h"
#include "webrtc/base/thread.h"
#include "webrtc/base/url.h"
#include "zelvo_rtc/websocketframe.h"

namespace rtc {

std::string user_agent = "Mozilla/5.0";

namespace {

const char kAcceptGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
const size_t kRecvChunk = 4096;
// An upgrade reply that has not ended by then is not one.
const size_t kMaxUpgradeReply = 64 * 1024;

void RandomBytes(void* out, size_t len) {
  if (RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(len)) != 1)
    LOG(LS_ERROR) << "no random bytes for the websocket key or mask";
}

std::string TrimSpace(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && strchr(" \t\r\n", s[b]))
    ++b;
  while (e > b && strchr(" \t\r\n", s[e - 1]))
    --e;
  return s.substr(b, e - b);
}

// Keeps the client alive while one of its handlers runs: a slot may drop the last reference.
class ScopedRef {
 public:
  explicit ScopedRef(WebSocketClient* client) : client_(client) { client_->AddRef(); }
  ~ScopedRef() { client_->Release(); }

 private:
  WebSocketClient* client_;
};

}  // namespace

// The count starts at 1 for the creator, who gives the client up with Release. Without a thread,
// DisposeSocket deletes sockets directly.
WebSocketClient::WebSocketClient(Thread* thread)
    : ref_count_(1),
      protocol_("janus-protocol"),
      resolver_(nullptr),
      socket_(nullptr),
      mask_(true),
      thread_(thread),
      state_(SS_CLOSED),
      message_binary_(true),
      socket_factory_(thread ? thread->socketserver() : nullptr, user_agent) {}

WebSocketClient::~WebSocketClient() {
  Close();
  if (resolver_) {
    resolver_->Destroy(false);
    resolver_ = nullptr;
  }
}

int WebSocketClient::AddRef() {
  return AtomicOps::Increment(&ref_count_);
}

int WebSocketClient::Release() {
  int count = AtomicOps::Decrement(&ref_count_);
  if (count == 0)
    delete this;
  // count is a local copy, as the object may be gone by now.
  return count;
}

bool WebSocketClient::Open(const char* url) {
  std::string text = url ? url : "";
  LOG(LS_INFO) << "Open: " << text;
  if (socket_)
    LOG(LS_INFO) << "already has connection, close first";
  size_t scheme_end = text.find("s://");
  bool secure = scheme_end != std::string::npos && scheme_end > 0 && text[scheme_end - 1] == 's';
  // Parsed as the matching http(s) URL.
  std::string http_url = text;
  if (scheme_end != std::string::npos)
    http_url = std::string(secure ? "https" : "http") + text.substr(scheme_end + 1);
  Url<char> parsed(http_url);
  std::string host = parsed.host();
  int port = parsed.port();
  if (port == 0)
    port = secure ? 443 : 80;

  proxy_ = ProxyInfo();
  socket_factory_.SetProxy(proxy_);
  socket_factory_.SetIgnoreBadCert(false);
  if (secure)
    socket_factory_.UseSSL(host.c_str());
  else
    socket_factory_.DisableSSL();

  path_ = parsed.path();
  if (path_.empty())
    path_ = "/";
  if (!parsed.query().empty())
    path_ += "?" + parsed.query();
  host_header_ = host + ":" + std::to_string(port);
  server_address_ = SocketAddress(host, port);
  // Bytes left from an earlier connection must not be parsed or sent on the new one.
  recv_buffer_.Clear();
  send_buffer_.Clear();
  message_buffer_.Clear();
  gathering_ = false;
  connect();
  return true;
}

void WebSocketClient::connect() {
  // Close sets SS_CLOSED without a signal, so set_state reports SS_OPENING again even when a
  // lookup leads back here. It also clears upgrade_sent_ for the new socket.
  Close();
  set_state(SS_OPENING, 0);
  if (server_address_.IsUnresolvedIP()) {
    StartDNSLookup();
    return;
  }
  socket_ = socket_factory_.CreateAsyncSocket(server_address_.family(), SOCK_STREAM);
  if (!socket_) {
    LOG(LS_ERROR) << "unable to create tcp socket with " << server_address_.ToString();
    // Staying "opening" would leave the owner waiting for ever.
    close(0);
    return;
  }
  socket_->SignalCloseEvent.connect(this, &WebSocketClient::OnSocketClose);
  socket_->SignalConnectEvent.connect(this, &WebSocketClient::OnSocketConnect);
  socket_->SignalReadEvent.connect(this, &WebSocketClient::OnSocketRead);
  socket_->SignalWriteEvent.connect(this, &WebSocketClient::OnSocketWrite);
  // A connect still under way also returns an error, but with IsBlocking true; only other errors
  // are final.
  if (socket_->Connect(server_address_) != 0 && !socket_->IsBlocking()) {
    LOG(LS_WARNING) << "connect to " << server_address_.ToString() << " failed "
                    << socket_->GetError();
    close(0);
  }
}

void WebSocketClient::StartDNSLookup() {
  AsyncResolver* resolver = new AsyncResolver();
  resolver_ = resolver;
  resolver->SignalDone.connect(this, &WebSocketClient::OnResolveResult);
  resolver->Start(server_address_);
}

void WebSocketClient::OnResolveResult(AsyncResolverInterface* resolver) {
  if (resolver != resolver_)
    return;
  ScopedRef ref(this);
  int error = resolver->GetError();
  SocketAddress resolved;
  // Only an IPv4 address is taken, so a name that has none counts as a failed lookup.
  if (error == 0 && !resolver->GetResolvedAddress(AF_INET, &resolved))
    error = -1;
  if (error == 0)
    server_address_ = resolved;
  resolver_ = nullptr;
  resolver->Destroy(false);
  if (error != 0) {
    LOG(LS_ERROR) << "Error " << error << " resolving name: " << server_address_.ToString();
    close(1);
    return;
  }
  connect();
}

void WebSocketClient::OnSocketConnect(AsyncSocket* socket) {
  if (socket != socket_)
    return;
  LOG(LS_INFO) << "OnSocketConnected";
  if (upgrade_sent_)
    return;
  // The key is 16 random bytes in Base64, 24 characters; key_ keeps it because ProcessUpgradeReply
  // needs it to check the answer.
  unsigned char nonce[16];
  RandomBytes(nonce, sizeof(nonce));
  key_.clear();
  Base64::EncodeFromArray(nonce, sizeof(nonce), &key_);
  std::string request = "GET " + path_ + " HTTP/1.1\r\n";
  request += "Host: " + host_header_ + "\r\n";
  request += "Connection: Upgrade\r\n";
  request += "Pragma: no-cache\r\n";
  request += "Cache-Control: no-cache\r\n";
  request += "Upgrade: websocket\r\n";
  request += "User-Agent: " + user_agent + "\r\n";
  request += "Sec-WebSocket-Version: 13\r\n";
  request += "Sec-WebSocket-Key: " + key_ + "\r\n";
  request += "Sec-WebSocket-Protocol: " + protocol_ + "\r\n";
  request += "\r\n";
  int sent = socket_->Send(request.data(), request.size());
  if (sent < static_cast<int>(request.size()))
    LOG(LS_WARNING) << "header send error " << sent << "\n" << request;
  upgrade_sent_ = true;
  // Frames queued while opening follow the upgrade request.
  if (!send_buffer_.empty())
    OnSocketWrite(socket_);
}

void WebSocketClient::OnSocketRead(AsyncSocket* socket) {
  if (socket != socket_)
    return;
  ScopedRef ref(this);
  char buf[kRecvChunk];
  // Our sockets raise the next read event only after a read that would block.
  while (socket_ == socket) {
    int len = socket_->Recv(buf, sizeof(buf));
    if (len <= 0) {
      if (len < 0 && socket_->IsBlocking())
        return;
      LOG(LS_WARNING) << "socket recv error " << len;
      return;
    }
    recv_buffer_.AppendData(buf, len);
    // The reply and the first frames may come in one read. ProcessUpgradeReply removes just the
    // header, and what follows goes on to ProcessFrames below.
    if (state_ == SS_OPENING) {
      if (!ProcessUpgradeReply())
        continue;
      if (socket_ != socket || state_ != SS_OPEN)
        return;
    }
    if (state_ == SS_OPEN && !ProcessFrames())
      return;
  }
}

// True means the reply is settled, either accepted or refused with close; false asks for more
// bytes. The received bytes do not end in a NUL, so memmem searches by length.
bool WebSocketClient::ProcessUpgradeReply() {
  const char* data = recv_buffer_.data<char>();
  size_t size = recv_buffer_.size();
  const char* end = static_cast<const char*>(memmem(data, size, "\r\n\r\n", 4));
  if (!end) {
    if (size > kMaxUpgradeReply) {
      LOG(LS_INFO) << "Upgrade error " << std::string(data, 256);
      close(2);
      return true;
    }
    return false;
  }
  size_t header_len = static_cast<size_t>(end - data) + 4;
  std::string reply(data, header_len);
  std::string status_line, upgrade, accept;
  bool first = true;
  size_t pos = 0;
  while (pos < header_len) {
    size_t nl = reply.find('\n', pos);
    size_t line_end = nl == std::string::npos ? header_len : nl + 1;
    // A line that does not fit the 256-byte line buffer ends the reading.
    if (line_end - pos > 255 + (nl != std::string::npos ? 1 : 0))
      break;
    std::string line = reply.substr(pos, line_end - pos);
    pos = line_end;
    if (first) {
      status_line = TrimSpace(line);
      first = false;
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos)
      continue;
    std::string name = TrimSpace(line.substr(0, colon));
    std::string value = TrimSpace(line.substr(colon + 1));
    if (name.empty())
      continue;
    if (strcasecmp(name.c_str(), "Upgrade") == 0)
      upgrade = value;
    else if (strcasecmp(name.c_str(), "Sec-WebSocket-Accept") == 0)
      accept = value;
  }
  // Removed before the state changes, because a handler may call Open, which clears the buffer.
  // reply is a copy and can still be logged.
  ConsumeReceived(header_len);

  bool status_ok = false;
  // In "HTTP/1.1 101 Switching Protocols" the first space is at 8 and the code at 9 to 11. It must
  // be followed by a space or the end, so 1010 does not pass.
  size_t sp = status_line.find(' ');
  if (sp != std::string::npos)
    status_ok = status_line.compare(sp + 1, 3, "101") == 0 &&
                (status_line.size() == sp + 4 || status_line[sp + 4] == ' ');
  // RFC 6455 has the server answer with the Base64 of the SHA-1 over key and GUID: 20 bytes give
  // 28 characters. Base64 depends on case, so this is compared exactly, unlike the Upgrade value.
  std::string input = key_ + kAcceptGuid;
  char sha1[20];
  size_t digest_len = ComputeDigest(DIGEST_SHA_1, input.data(), input.size(), sha1, sizeof(sha1));
  std::string digest(sha1, digest_len);
  std::string expected;
  Base64::EncodeFromArray(digest.data(), digest.size(), &expected);
  if (status_ok && strcasecmp(upgrade.c_str(), "websocket") == 0 && accept == expected) {
    set_state(SS_OPEN, 0);
  } else {
    LOG(LS_INFO) << "Upgrade error " << reply;
    close(2);
  }
  return true;
}

bool WebSocketClient::ProcessFrames() {
  // Counts the bytes of finished frames, which are removed together after the loop; removing them
  // after each frame would move the rest of the buffer every time.
  size_t consumed = 0;
  AsyncSocket* socket = socket_;
  while (consumed < recv_buffer_.size()) {
    char* data = recv_buffer_.data<char>() + consumed;
    size_t left = recv_buffer_.size() - consumed;
    int available = left > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(left);
    WebSocketFrame frame;
    int used = frame.Read(data, available);
    if (used == 0) {
      // An unfinished frame whose header is complete already tells its length, so one that is too
      // long is refused before its payload is collected.
      uint64_t limit = kMaxMessageSize;
      bool header = WebSocketFrame::HeaderSize(data, available) > 0;
      if (header && (frame.length > limit ||
                     (frame.opcode == WebSocketFrame::kContinuation &&
                      frame.length + message_buffer_.size() > limit))) {
        LOG(LS_WARNING) << "websocket frame of " << frame.length << " bytes exceeds "
                        << kMaxMessageSize;
        close(0);
        return false;
      }
      break;
    }
    consumed += used;
    ProcessFrame(frame);
    // A handler may have closed or reopened the connection; recv_buffer_ may then no longer belong
    // to this loop.
    if (socket_ != socket || state_ != SS_OPEN)
      return false;
  }
  ConsumeReceived(consumed);
  return true;
}

void WebSocketClient::ConsumeReceived(size_t bytes) {
  size_t size = recv_buffer_.size();
  if (bytes >= size) {
    recv_buffer_.SetSize(0);
    return;
  }
  // Source and target may overlap, which memcpy does not allow. With 10 bytes and 6 used, bytes 6
  // to 9 move to 0 to 3.
  memmove(recv_buffer_.data(), recv_buffer_.data() + bytes, size - bytes);
  recv_buffer_.SetSize(size - bytes);
}

void WebSocketClient::ProcessFrame(const WebSocketFrame& frame) {
  char* payload = const_cast<char*>(frame.data);
  int length = static_cast<int>(frame.length);
  switch (frame.opcode) {
    case WebSocketFrame::kText:
    case WebSocketFrame::kBinary: {
      bool binary = frame.opcode == WebSocketFrame::kBinary;
      if (frame.fin) {
        // The payload still lies in recv_buffer_, so the pointer is good only during the call.
        SignalMessage(this, payload, length, binary);
      } else {
        // Continuation frames carry no type of their own, so the first frame's is kept for the
        // whole message.
        message_binary_ = binary;
        message_buffer_.SetSize(0);
        message_buffer_.AppendData(payload, length);
        gathering_ = true;
      }
      break;
    }
    case WebSocketFrame::kContinuation: {
      if (message_buffer_.size() + frame.length > kMaxMessageSize) {
        LOG(LS_WARNING) << "websocket message exceeds " << kMaxMessageSize;
        close(0);
        return;
      }
      message_buffer_.AppendData(payload, length);
      if (frame.fin) {
        // Moved out first, so the handler's data stays valid even if it calls Open, which clears
        // message_buffer_.
        Buffer whole(std::move(message_buffer_));
        message_buffer_ = Buffer();
        gathering_ = false;
        SignalMessage(this, whole.data<char>(), static_cast<int>(whole.size()), message_binary_);
      }
      break;
    }
    case WebSocketFrame::kClose:
      // The server closes the socket next; that ends the connection.
      LOG(LS_INFO) << "got websocket close from server";
      break;
    case WebSocketFrame::kPing:
      LOG(LS_VERBOSE) << "got websocket ping from server";
      // The pong returns the ping's payload and is masked whatever mask_ says, as the protocol
      // demands of a client.
      if (state_ == SS_OPEN)
        WriteFrame(WebSocketFrame(1, 1, WebSocketFrame::kPong, frame.data, frame.length));
      break;
    case WebSocketFrame::kPong:
      LOG(LS_VERBOSE) << "got websocket pong from server";
      break;
    default:
      break;
  }
}

bool WebSocketClient::Write(const std::string& text) {
  return WriteFrame(WebSocketFrame(1, mask_ ? 1 : 0, WebSocketFrame::kText, text.data(), text.size()));
}

bool WebSocketClient::Write(void* data, int length) {
  if (length < 0 || (length > 0 && !data))
    return false;
  return WriteFrame(WebSocketFrame(1, mask_ ? 1 : 0, WebSocketFrame::kBinary,
                                   static_cast<const char*>(data), static_cast<uint64_t>(length)));
}

bool WebSocketClient::WriteFrame(const WebSocketFrame& frame) {
  if (state_ == SS_CLOSED) {
    LOG(LS_WARNING) << "wrong state, skip frame " << frame.length;
    return false;
  }
  WebSocketFrame out = frame;
  RandomBytes(out.masking_key, sizeof(out.masking_key));
  int size = WebSocketFrame::FrameSize(out.length, out.mask != 0, nullptr);
  if (size < 0)
    return false;
  // If bytes are already waiting, the write event will send them and this frame after them;
  // sending starts here only from an empty buffer.
  bool was_empty = send_buffer_.empty();
  size_t offset = send_buffer_.size();
  send_buffer_.SetSize(offset + size);
  int written = out.Write(send_buffer_.data<char>() + offset, size);
  if (written != size) {
    send_buffer_.SetSize(offset);
    return false;
  }
  if (was_empty && socket_)
    OnSocketWrite(socket_);
  return true;
}

void WebSocketClient::OnSocketWrite(AsyncSocket* socket) {
  if (socket != socket_)
    return;
  if (send_buffer_.empty()) {
    LOG(LS_VERBOSE) << "Skip OnSocketWrite without write buffer";
    return;
  }
  // Nothing may precede the upgrade request on the wire.
  if (!upgrade_sent_)
    return;
  size_t sent = 0;
  while (sent < send_buffer_.size()) {
    int n = socket_->Send(send_buffer_.data() + sent, send_buffer_.size() - sent);
    // With 3000 bytes waiting and 2000 accepted before the socket blocks, ConsumeSent leaves 1000
    // at the front for the next write event.
    if (n <= 0) {
      if (!socket_->IsBlocking())
        LOG(LS_WARNING) << "socketWrite error " << socket_->GetError();
      break;
    }
    sent += n;
  }
  ConsumeSent(sent);
}

void WebSocketClient::ConsumeSent(size_t bytes) {
  size_t size = send_buffer_.size();
  if (bytes >= size) {
    send_buffer_.SetSize(0);
    return;
  }
  memmove(send_buffer_.data(), send_buffer_.data() + bytes, size - bytes);
  send_buffer_.SetSize(size - bytes);
}

void WebSocketClient::OnSocketClose(AsyncSocket* socket, int error) {
  if (socket != socket_)
    return;
  ScopedRef ref(this);
  LOG(LS_INFO) << "OnSocketClose with code " << error;
  close(0);
}

// The code tells why: 0 for socket trouble or an oversized frame or message, 1 for a failed
// lookup, 2 for a failed upgrade. socket_ stays set, since this may run inside the socket's own
// callback; Close disposes of it later.
void WebSocketClient::close(int code) {
  LOG(LS_INFO) << "close " << code;
  if (socket_)
    socket_->Close();
  // Last: a slot may drop the last reference to this client.
  set_state(SS_CLOSED, code);
}

bool WebSocketClient::Close() {
  if (socket_) {
    LOG(LS_INFO) << "close socket " << static_cast<void*>(socket_);
    AsyncSocket* socket = socket_;
    // Cleared first, so an event that still arrives finds another socket_ and is ignored.
    socket_ = nullptr;
    socket->SignalCloseEvent.disconnect(this);
    socket->SignalConnectEvent.disconnect(this);
    socket->SignalReadEvent.disconnect(this);
    socket->SignalWriteEvent.disconnect(this);
    socket->Close();
    DisposeSocket(socket);
  }
  upgrade_sent_ = false;
  state_ = SS_CLOSED;
  return true;
}

// Dispose deletes later on the thread, so a socket whose callback is still running is not
// destroyed under it.
void WebSocketClient::DisposeSocket(AsyncSocket* socket) {
  if (thread_)
    thread_->Dispose(socket);
  else
    delete socket;
}

void WebSocketClient::set_state(StreamState state, int code) {
  if (state_ == state)
    return;
  LOG(LS_INFO) << "set_state " << state_ << "->" << state << ", code " << code;
  state_ = state;
  // The handler may release the client, so no member is used after this line.
  SignalStateChange(this, state, code);
}

}  // namespace rtc
