#ifndef PLATFORM_CEF_IPC_CHANNEL_H_
#define PLATFORM_CEF_IPC_CHANNEL_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/cef/cef_values.h"

// Wire form of a CefListValue: a tree of typed entries, integers little-endian.
//   list  = u32 count, entry*          entry = u8 type, body
//   null: -  bool: u8  int: i32  double: f64  string/binary: u32 size, bytes
//   dictionary: u32 count, (u32 key size, key bytes, entry)*   list: as above
// Frames on a channel are a u32 payload size followed by one encoded list.
constexpr size_t kCefIpcMaxFrame = 64u << 20;
constexpr int kCefIpcMaxDepth = 64;

// Appends the encoding of list to out; false (out unchanged) when it nests deeper than
// kCefIpcMaxDepth or does not fit a frame.
bool EncodeListValue(const CefListValue& list, std::string* out);
// Null when data is not exactly one well-formed list.
CefRefPtr<CefListValue> DecodeListValue(const uint8_t* data, size_t size);

// One end of a stream socket carrying framed lists. Owns the descriptor. One thread at a time.
class CefIpcChannel {
 public:
  enum class Result { kOk, kClosed, kTimeout, kError };

  explicit CefIpcChannel(int fd) : fd_(fd) {}
  ~CefIpcChannel();
  CefIpcChannel(const CefIpcChannel&) = delete;
  CefIpcChannel& operator=(const CefIpcChannel&) = delete;

  bool Send(const CefListValue& list);
  // Waits up to timeout_ms (negative: for ever) for the start of a frame, then reads it whole.
  Result Receive(CefRefPtr<CefListValue>* out, int timeout_ms);
  int fd() const { return fd_; }

 private:
  bool WriteAll(const char* data, size_t size);
  bool ReadAll(char* data, size_t size, bool* closed);

  int fd_;
};



// Frames between the browser end and a renderer: lists whose entry 0 names the command.
namespace cef_ipc {
// browser -> renderer
constexpr char kCreateBrowser[] = "create";    // browser id
constexpr char kLoad[] = "load";               // seq, browser id, frame id, url, script
constexpr char kEval[] = "eval";               // seq, browser id, frame id, code
constexpr char kRelease[] = "release";         // browser id, frame id
constexpr char kQuit[] = "quit";
// both directions
constexpr char kMessage[] = "message";         // browser id, message name, argument list
// renderer -> browser
constexpr char kResult[] = "result";           // seq, ok, text
}  // namespace cef_ipc

#endif  // PLATFORM_CEF_IPC_CHANNEL_H_
