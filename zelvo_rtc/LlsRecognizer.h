#ifndef ZELVO_RTC_LLSRECOGNIZER_H_
#define ZELVO_RTC_LLSRECOGNIZER_H_

#include <stddef.h>

#include <string>

#include "webrtc/base/buffer.h"
#include "webrtc/base/event.h"
#include "webrtc/base/messagehandler.h"
#include "webrtc/base/scoped_ref_ptr.h"
#include "webrtc/base/sigslot.h"
#include "zelvo_rtc/websocketclient.h"

namespace webrtc {
class WavReader;
}  // namespace webrtc

// The outcome of one assessment: 0 and the service's result text, or an error code and text.
typedef void (*LlsResultCallback)(int code, const char* text, void* user);

// Sends a 16 kHz WAV recording of a text read aloud, with that text, to the speech-assessment
// service and hands its verdict to the host. One object carries one assessment.
//
// Settings (Init) are process-wide. The app id, app secret and service URL come from Init or,
// where Init left them unset, from "config.ini" (section "App": "SpeechAppId",
// "SpeechAppSecret", "SpeechUrl"); nothing is built in. The secret and the signature never
// reach a log line.
//
// Threading: Init, Reconize, SetCallBack and WaitResult on the host's threads (WaitResult on
// any thread but "ZVWork"); everything else (the socket, its events, reading and encoding the
// file, the time-out and the result callback) on "ZVWork". The result fields are written on
// "ZVWork" before the result event is set.
class LlsRecognizer : public sigslot::has_slots<sigslot::single_threaded>,
                      public rtc::MessageHandler {
 public:
  // Result codes besides the service's own statuses.
  enum {
    kResultOk = 0,
    kSocketError = 1,
    kFileError = 2,
    kBadReply = 3,
    kTimeout = 4,
    kEncoderError = 5,
  };
  // A reply announced longer than this is refused as a bad reply.
  static constexpr size_t kMaxReplyBytes = 1 << 20;

  LlsRecognizer();
  ~LlsRecognizer() override;

  void SetCallBack(LlsResultCallback callback, void* user);
  // A null text leaves that setting as it is; a time-out of 1-4999 ms becomes 5000, 0 or less
  // means none; a negative Speex quality sends raw PCM. Always true.
  static bool Init(const char* app_id, const char* app_secret, const char* url, int timeout_ms,
                   int speex_level, int audience);
  // Starts one assessment; 0 when started (the outcome comes through the callback), -1 when
  // refused: a file that is not a 16 kHz WAV with samples, or no app id, secret or URL.
  int Reconize(const char* reftext, const char* wav_path);
  // True when a result was recorded within `ms`.
  bool WaitResult(int ms);
  void SendEof();

  void OnMessage(rtc::Message* msg) override;

 private:
  enum { kMsgResult = 0, kMsgTimeout = 1 };

  bool OpenWsSocket(const std::string& url);
  void OnWsState(rtc::WebSocketClient* client, int state, int code);
  void OnWsMessage(rtc::WebSocketClient* client, char* data, int length, bool binary);
  void DoRequest();
  void SendRaw(webrtc::WavReader* wav);
  bool SendSpeex(webrtc::WavReader* wav, int quality);
  bool SendMessage(const void* data, size_t length);
  // The reply once complete: 1 with its text, 0 while incomplete, -1 when announced too long.
  int getRawResult(std::string* text);
  void HandleReply(const std::string& text);
  void NotifyResult(int code, const char* text);
  void CloseSocket();

  LlsResultCallback callback_ = nullptr;
  void* user_ = nullptr;
  rtc::Event result_event_;
  std::string result_text_;
  int result_code_ = 0;
  bool recorded_ = false;  // "ZVWork" only: a result (of any code) was recorded
  rtc::Buffer recv_buffer_;
  rtc::scoped_refptr<rtc::WebSocketClient> socket_;
  std::string wav_path_;
  std::string request_;
};

#endif  // ZELVO_RTC_LLSRECOGNIZER_H_
