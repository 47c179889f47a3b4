// The speech-assessment client against a scripted service over wss with a test CA: what it
// uploads is checked by the service (length prefix, Base64, signature made with the test
// secret, "EOS") and here (each Speex record decoded back with libspeex), and each kind of
// reply, or none, ends in one callback.
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>
#include <speex/speex.h>

#include "tests/fixtures/voice/audio_test_util.h"
#include "tests/zelvo_rtc/audio/log_capture.h"
#include "tests/zelvo_rtc/janus/janus_test_util.h"
#include "webrtc/base/thread.h"
#include "webrtc/common_audio/wav_file.h"
#include "zelvo_rtc/LlsRecognizer.h"
#include "zelvo_rtc/janus_device_api.h"

namespace {

using janus_test::FileExists;
using janus_test::ReadFile;

const char kAppId[] = "pelorin_test_app";                 // 16 characters
const char kSecret[] = "0123456789abcdef0123456789abcdef";  // 32 hex digits
const char kResultText[] = "{\"overall\":87,\"words\":[{\"word\":\"hello\",\"score\":90}]}";
const char kRefText[] = "hello world";

// Every callback, with whether it came on "ZVWork".
struct Results {
  struct Result {
    int code;
    std::string text;
    bool on_work_thread;
  };
  std::mutex mutex;
  std::vector<Result> all;

  // Runs on whatever thread the recognizer calls from, so IsCurrent() has to be asked here; a
  // later check from the test's thread would describe the wrong thread. A null text is stored as
  // an empty string, and the text is copied so that the tests can read it after the callback has
  // returned.
  static void Callback(int code, const char* text, void* user) {
    Results* self = static_cast<Results*>(user);
    bool on_work = zelvo_rtc::JanusDevice::Instance()->work_thread()->IsCurrent();
    std::lock_guard<std::mutex> lock(self->mutex);
    self->all.push_back({code, text ? text : "", on_work});
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return all.size();
  }
  // Polls every 10 ms and returns true as soon as at least n results are stored, so it does not
  // notice extra ones. Tests that want exactly n therefore pause afterwards and compare count().
  bool WaitFor(size_t n, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (count() < n) {
      if (std::chrono::steady_clock::now() > end)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  // Returns a copy made under the lock, because a callback arriving meanwhile may make the vector
  // move its elements. An index with no result throws, so call WaitFor(i + 1, ...) first.
  Result at(size_t i) {
    std::lock_guard<std::mutex> lock(mutex);
    return all.at(i);
  }
};

// The scripted service of tests/fixtures/speech on 127.0.0.1, stopped by pid.
class SpeechService {
 public:
  SpeechService(const janus_test::TestCertificates& certs, const std::string& mode)
      : port_(janus_test::FreePort()) {
    // The port is waited for only if the process was started, and ok_ becomes true only when both
    // succeed. The report and the audio go to files in dir_, which is how the tests see what the
    // service received.
    ok_ = process_.Start({"/usr/bin/python3",
                          std::string(PELORIN_SOURCE_DIR) + "/tests/fixtures/speech/speech_service.py",
                          "--port", std::to_string(port_), "--cert", certs.cert(), "--key",
                          certs.key(), "--app-id", kAppId, "--secret", kSecret, "--mode", mode,
                          "--report", report_path(), "--audio", audio_path()},
                         dir_.File("service.log")) &&
          janus_test::WaitForPort(port_, 10000);
  }
  bool ok() const { return ok_; }
  std::string url() const {
    return "wss://localhost:" + std::to_string(port_) + "/openapi/stream/upload";
  }
  std::string report_path() const { return dir_.File("report.json"); }
  std::string audio_path() const { return dir_.File("audio.bin"); }
  std::string log() const { return ReadFile(dir_.File("service.log")); }
  // What the service found, once it has the end marker.
  Json::Value Report() const {
    // The outcome of the parse is not checked. Empty text leaves the value null, and a null member
    // reads as false, 0 or "", so a missing report shows up as failed expectations in the test.
    Json::Value report;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string text = ReadFile(report_path());
    std::string errors;
    reader->parse(text.data(), text.data() + text.size(), &report, &errors);
    return report;
  }

 private:
  // Members are destroyed in reverse order, so process_ goes before the directory that holds its
  // log, report and audio.
  janus_test::TempDir dir_;
  int port_;
  janus_test::Process process_;
  bool ok_ = false;
};

class LlsRecognizerTest : public ::testing::Test {
 protected:
  // The order matters: the resources directory must exist before it is named in the environment,
  // and the certificates must be made before SSL_CERT_FILE can point at their CA. The directory
  // starts out empty, so there is no "config.ini" unless a test writes one.
  void SetUp() override {
    resources_ = dir_.File("resources");
    ASSERT_TRUE(voice_test::Shell("mkdir -p " + resources_));
    setenv("PELORIN_RESOURCES", resources_.c_str(), 1);
    certs_.reset(new janus_test::TestCertificates());
    ASSERT_TRUE(certs_->ok());
    setenv("SSL_CERT_FILE", certs_->ca().c_str(), 1);
    speech_ = dir_.File("speech.wav");
    // One second of mono 16-bit sound at 16000 Hz is 16000 samples, which is 50 blocks of 320
    // samples (20 ms). The counts expected of the Speex upload come from these numbers.
    ASSERT_TRUE(voice_test::Shell("sox -n -r 16000 -c 1 -b 16 " + speech_ +
                                  " synth 1.0 sine 440 vol 0.5"));
    recognizer_.reset(new LlsRecognizer());
    recognizer_->SetCallBack(&Results::Callback, &results_);
  }
  // "ZVWork" is ended with the engine, which frees what OpenSSL keeps for that thread.
  void TearDown() override {
    // The recognizer goes first, while the engine still exists: Results::Callback asks the engine
    // for its work thread.
    recognizer_.reset();
    zelvo_rtc::JanusDevice::Instance()->Clear();
    unsetenv("SSL_CERT_FILE");
  }

  // Init() is static and sets what the next Reconize() uses, even though SetUp() has already built
  // the recognizer. The caller must keep the returned object for as long as the service is needed.
  // A failed start is only an EXPECT, since gtest's ASSERT macros cannot be used in a function
  // that returns a value.
  std::unique_ptr<SpeechService> StartService(const std::string& mode, int timeout_ms = 20000,
                                              int quality = 8) {
    std::unique_ptr<SpeechService> service(new SpeechService(*certs_, mode));
    EXPECT_TRUE(service->ok()) << service->log();
    LlsRecognizer::Init(kAppId, kSecret, service->url().c_str(), timeout_ms, quality, 2);
    return service;
  }

  janus_test::TempDir dir_;
  std::string resources_;
  std::unique_ptr<janus_test::TestCertificates> certs_;
  std::string speech_;
  // Declared before recognizer_ so that it is destroyed after it: the recognizer is given a plain
  // pointer to this object.
  Results results_;
  std::unique_ptr<LlsRecognizer> recognizer_;
};

// The Speex records of the upload decoded with libspeex, message by message.
std::vector<int16_t> DecodeSpeexMessages(const std::string& audio, const Json::Value& sizes,
                                         size_t* records) {
  std::vector<int16_t> pcm;
  // One wideband decoder serves all the messages, because Speex carries state from one frame to
  // the next. A fresh decoder for each message would distort the start of each block.
  void* decoder = speex_decoder_init(&speex_wb_mode);
  int frame_size = 0;
  speex_decoder_ctl(decoder, SPEEX_GET_FRAME_SIZE, &frame_size);
  SpeexBits bits;
  speex_bits_init(&bits);
  size_t offset = 0;
  *records = 0;
  // sizes holds the byte count of each message, and audio holds the messages joined end to end, so
  // offset and end walk through both together.
  for (const Json::Value& size : sizes) {
    size_t end = offset + size.asUInt();
    while (offset + 4 <= end) {
      // The length is four bytes, lowest first: 70, 0, 0, 0 gives 70, and 44, 1, 0, 0 gives 44 +
      // 256 = 300. The casts to uint8_t keep bytes above 127 from turning negative, and the top
      // byte is widened to unsigned before its shift by 24 so that it cannot reach a sign bit.
      uint32_t length = static_cast<uint8_t>(audio[offset]) |
                        (static_cast<uint8_t>(audio[offset + 1]) << 8) |
                        (static_cast<uint8_t>(audio[offset + 2]) << 16) |
                        (static_cast<uint32_t>(static_cast<uint8_t>(audio[offset + 3])) << 24);
      offset += 4;
      // A record that claims more bytes than its message has left ends the loop before the decoder
      // can read beyond the message.
      if (offset + length > end)
        break;
      speex_bits_read_from(&bits, const_cast<char*>(audio.data() + offset),
                           static_cast<int>(length));
      std::vector<spx_int16_t> frame(static_cast<size_t>(frame_size));
      speex_decode_int(decoder, &bits, frame.data());
      pcm.insert(pcm.end(), frame.begin(), frame.end());
      offset += length;
      ++*records;
    }
    // One to three bytes left over, too few for another length, also fail here.
    EXPECT_EQ(end, offset) << "records fill their message";
    // Moves on to the next message boundary whatever happened, so one bad message does not shift
    // the reading of those after it.
    offset = end;
  }
  speex_bits_destroy(&bits);
  speex_decoder_destroy(decoder);
  return pcm;
}

TEST_F(LlsRecognizerTest, SpeexUploadIsSignedAndDecodesToTheToneAndTheResultComesBack) {
  // Created before StartService() so that the lines logged by Init() are searched for the secret
  // too.
  LogCapture log;
  std::unique_ptr<SpeechService> service = StartService("good", 3000);
  ASSERT_EQ(0, recognizer_->Reconize(kRefText, speech_.c_str()));
  ASSERT_TRUE(results_.WaitFor(1, 10000)) << service->log();
  // A wait of 0 ms only asks for the state. It is true once a reply has ended the assessment, and
  // false further down, after the time-out.
  EXPECT_TRUE(recognizer_->WaitResult(0));
  Results::Result result = results_.at(0);
  EXPECT_EQ(0, result.code);
  EXPECT_EQ(kResultText, result.text) << "the reply came in two messages";
  EXPECT_TRUE(result.on_work_thread);

  Json::Value report = service->Report();
  EXPECT_EQ("/openapi/stream/upload", report["path"].asString());
  EXPECT_TRUE(report["length_ok"].asBool());
  EXPECT_TRUE(report["signature_ok"].asBool()) << report["meta_text"].asString();
  EXPECT_TRUE(report["salt_ok"].asBool()) << report["meta"]["salt"].asString();
  EXPECT_FALSE(report.isMember("text_messages")) << "every message is binary";
  const Json::Value& meta = report["meta"];
  EXPECT_EQ(kAppId, meta["appID"].asString());
  EXPECT_EQ(8, meta["item"]["quality"].asInt());
  EXPECT_EQ(kRefText, meta["item"]["reftext"].asString());
  EXPECT_EQ(2, meta["item"]["targetAudience"].asInt());
  EXPECT_EQ("readaloud", meta["item"]["type"].asString());
  // Compact, in key order.
  EXPECT_EQ(0u, report["meta_text"].asString().find("{\"appID\":\"pelorin_test_app\",\"item\":{"));
  EXPECT_TRUE(report["eos"].asBool());
  EXPECT_EQ(0, report["after_eos"].asInt());

  // One message per 20 ms block, one record each, carrying the tone.
  ASSERT_EQ(50u, report["audio_messages"].size());
  size_t records = 0;
  std::vector<int16_t> pcm =
      DecodeSpeexMessages(ReadFile(service->audio_path()), report["audio_messages"], &records);
  EXPECT_EQ(50u, records);
  ASSERT_EQ(16000u, pcm.size());
  // Samples 4000 to 11999 are the stretch from 0.25 s to 0.75 s, away from the codec's start-up
  // delay and the ends of the tone. A sine at half of full scale has an RMS near 0.5 * 32768 /
  // 1.414 = 11585, so the bound of 5000 leaves room for coding loss but not for silence.
  std::vector<int16_t> middle(pcm.begin() + 4000, pcm.begin() + 12000);
  EXPECT_NEAR(440, voice_test::DominantFrequency(middle, 16000), 10);
  EXPECT_GT(voice_test::Rms(middle), 5000);

  EXPECT_TRUE(log.Has("got result "));
  EXPECT_FALSE(log.Has(kSecret)) << "the secret never reaches a log line";
  std::string signature = report["signature"].asString();
  // Asserted before the log is searched, since looking for an empty signature would prove nothing.
  ASSERT_EQ(32u, signature.size());
  EXPECT_FALSE(log.Has(signature)) << "nor does the signature";

  // The object is used up: a second assessment sends nothing and ends in its time-out (the
  // 3000 ms asked for became 5000).
  auto begin = std::chrono::steady_clock::now();
  // Starting still returns 0; that the object is used up shows only in the result that follows.
  ASSERT_EQ(0, recognizer_->Reconize(kRefText, speech_.c_str()));
  ASSERT_TRUE(results_.WaitFor(2, 9000));
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  // Half a second under the 5 s time-out allows for timer slack, yet still rules out the 3 s that
  // was asked for.
  EXPECT_GT(waited, 4.5);
  EXPECT_EQ(4, results_.at(1).code);
  EXPECT_EQ("request timeout", results_.at(1).text);
  EXPECT_FALSE(recognizer_->WaitResult(0));
  // Gives a stray further callback time to arrive before the count is taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(2u, results_.count());
}

// With quality -1 the samples are not encoded: the upload must equal the file's sample data byte
// for byte, 16000 * 2 = 32000 bytes in a single message, followed by the end marker.
TEST_F(LlsRecognizerTest, NegativeQualitySendsTheSamplesAsOneRawMessage) {
  std::unique_ptr<SpeechService> service = StartService("good", 20000, -1);
  ASSERT_EQ(0, recognizer_->Reconize(kRefText, speech_.c_str()));
  ASSERT_TRUE(results_.WaitFor(1, 10000)) << service->log();
  EXPECT_EQ(0, results_.at(0).code);
  Json::Value report = service->Report();
  EXPECT_EQ(-1, report["meta"]["item"]["quality"].asInt());
  ASSERT_EQ(1u, report["audio_messages"].size());
  std::string raw = dir_.File("speech.raw");
  // Writes the same samples without a header as signed 16-bit little-endian, to compare with the
  // bytes received.
  ASSERT_TRUE(voice_test::Shell("sox " + speech_ + " -t raw -e signed -b 16 -L " + raw));
  EXPECT_EQ(ReadFile(raw), ReadFile(service->audio_path())) << "the file's samples as sox reads them";
  EXPECT_TRUE(report["eos"].asBool());
}

// One row of the table: the mode the service runs in, the code expected, and the text the
// callback's message must start with.
struct ReplyCase {
  const char* mode;
  int code;
  const char* text;
};

class LlsRecognizerReplyTest : public LlsRecognizerTest,
                               public ::testing::WithParamInterface<ReplyCase> {};

// Each reply ends in one callback at once, long before the time-out.
TEST_P(LlsRecognizerReplyTest, EndsInOneCallbackWithItsCode) {
  const ReplyCase& c = GetParam();
  std::unique_ptr<SpeechService> service = StartService(c.mode, 20000);
  ASSERT_EQ(0, recognizer_->Reconize(kRefText, speech_.c_str()));
  ASSERT_TRUE(results_.WaitFor(1, 8000)) << service->log();
  EXPECT_EQ(c.code, results_.at(0).code);
  // Finding the text at position 0 makes this a prefix match, which the "close" case needs because
  // its message goes on after "socket error ".
  EXPECT_EQ(0u, results_.at(0).text.find(c.text)) << results_.at(0).text;
  EXPECT_TRUE(results_.at(0).on_work_thread);
  // True for failures as well: it tells that the assessment has ended by a reply or an error, not
  // that it succeeded.
  EXPECT_TRUE(recognizer_->WaitResult(0));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(1u, results_.count());
}

// The five kinds of unusable reply share code 3 and one text, while "error" and "close" have their
// own. The last argument makes the mode the test's name, so modes must be unique and contain only
// characters gtest allows in a name.
INSTANTIATE_TEST_SUITE_P(
    Replies, LlsRecognizerReplyTest,
    ::testing::Values(ReplyCase{"error", 1003, "audio too short"},
                      ReplyCase{"malformed", 3, "result parse error"},
                      ReplyCase{"nostatus", 3, "result parse error"},
                      ReplyCase{"nomsg", 3, "result parse error"},
                      ReplyCase{"noresult", 3, "result parse error"},
                      ReplyCase{"oversized", 3, "result parse error"},
                      ReplyCase{"close", 1, "socket error "}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.mode); });

TEST_F(LlsRecognizerTest, NoReplyEndsInTheTimeOut) {
  LogCapture log;
  // The service takes the whole upload but never answers, so only the client's timer can end the
  // assessment.
  std::unique_ptr<SpeechService> service = StartService("silent", 1);
  EXPECT_TRUE(log.Has(", timeout 5000")) << "1 ms becomes the shortest time-out";
  auto begin = std::chrono::steady_clock::now();
  ASSERT_EQ(0, recognizer_->Reconize(kRefText, speech_.c_str()));
  ASSERT_TRUE(results_.WaitFor(1, 9000)) << service->log();
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  EXPECT_GT(waited, 4.5);
  EXPECT_EQ(4, results_.at(0).code);
  EXPECT_EQ("request timeout", results_.at(0).text);
  EXPECT_TRUE(service->Report()["eos"].asBool()) << "the upload was complete";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(1u, results_.count());
}

TEST_F(LlsRecognizerTest, AServiceWithAnUntrustedCertificateGetsNothing) {
  // An empty CA file replaces the one from SetUp(), so the test CA is unknown to the client. It
  // must be set before Reconize() opens the connection. The failure has the same code and prefix
  // as a dropped connection.
  std::string no_ca = dir_.File("empty-ca.pem");
  ASSERT_TRUE(janus_test::WriteFile(no_ca, ""));
  setenv("SSL_CERT_FILE", no_ca.c_str(), 1);
  std::unique_ptr<SpeechService> service = StartService("good", 20000);
  ASSERT_EQ(0, recognizer_->Reconize(kRefText, speech_.c_str()));
  ASSERT_TRUE(results_.WaitFor(1, 8000)) << service->log();
  EXPECT_EQ(1, results_.at(0).code);
  EXPECT_EQ(0u, results_.at(0).text.find("socket error ")) << results_.at(0).text;
  EXPECT_FALSE(FileExists(service->report_path())) << "no request reached the service";
}

TEST_F(LlsRecognizerTest, InitLogsItsSettingsButNeverTheCredentials) {
  // Positive values below 5000 are raised to 5000, with 4999 as the edge case, while 0 and -1 are
  // kept as given.
  struct Case {
    int timeout;
    const char* logged;
  } cases[] = {{3000, ", timeout 5000"}, {4999, ", timeout 5000"}, {20000, ", timeout 20000"},
               {0, ", timeout 0"},       {-1, ", timeout -1"}};
  for (const Case& c : cases) {
    // A new capture for each case, so that a line from an earlier case cannot satisfy this one.
    LogCapture log;
    // Nothing has to listen at this address, because no assessment is started.
    EXPECT_TRUE(LlsRecognizer::Init(kAppId, kSecret, "wss://localhost:1/x", c.timeout, 8, 0));
    EXPECT_TRUE(log.Has(c.logged)) << c.timeout;
    EXPECT_TRUE(log.Has(", url wss://localhost:1/x, timeout"));
    EXPECT_TRUE(log.Has(", speex level 8, audience=0"));
    EXPECT_FALSE(log.Has(kSecret));
    EXPECT_FALSE(log.Has(kAppId));
  }
}

TEST_F(LlsRecognizerTest, RefusedStartsFailAtOnceWithoutACallback) {
  LogCapture log;
  std::string cd = dir_.File("cd.wav");
  // 0.2 s at 44100 Hz is 8820 samples, hence "44100x1x8820" in the message: rate, channels,
  // samples.
  ASSERT_TRUE(voice_test::Shell("sox -n -r 44100 -c 1 -b 16 " + cd + " synth 0.2 sine 440"));
  // The writer is destroyed at the end of its block without having been given samples, which
  // leaves a valid file of length 0. The block must close before the recognizer opens the file.
  std::string empty = dir_.File("empty.wav");
  { webrtc::WavWriter writer(empty, 16000, 1); }
  ASSERT_TRUE(FileExists(empty));
  LlsRecognizer::Init(kAppId, kSecret, "wss://localhost:1/openapi/stream/upload", 20000, 8, 0);
  EXPECT_EQ(-1, recognizer_->Reconize(kRefText, cd.c_str()));
  EXPECT_TRUE(log.Has("audio file " + cd + " error: 44100x1x8820"));
  EXPECT_EQ(-1, recognizer_->Reconize(kRefText, empty.c_str()));
  EXPECT_TRUE(log.Has("audio file " + empty + " error: 16000x1x0"));
  EXPECT_EQ(-1, recognizer_->Reconize(kRefText, dir_.File("missing.wav").c_str()));

  // Without credentials (none given, no "config.ini") nothing starts either.
  LlsRecognizer::Init("", "", nullptr, 20000, 8, 0);
  EXPECT_EQ(-1, recognizer_->Reconize(kRefText, speech_.c_str()));
  EXPECT_TRUE(log.Has("no app id, app secret or service url set"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Covers all four refusals above: the return value of -1 is the only report the caller gets.
  EXPECT_EQ(0u, results_.count());
}

TEST_F(LlsRecognizerTest, CredentialsAndUrlMayComeFromConfigIni) {
  // Built directly instead of by StartService(), which would pass the credentials to Init(). The
  // service has to come first because its URL, with the port picked at run time, goes into the
  // file.
  std::unique_ptr<SpeechService> service(new SpeechService(*certs_, "good"));
  ASSERT_TRUE(service->ok());
  ASSERT_TRUE(janus_test::WriteFile(resources_ + "/config.ini",
                                    std::string("[App]\nSpeechAppId = ") + kAppId +
                                        "\nSpeechAppSecret = " + kSecret +
                                        "\nSpeechUrl = " + service->url() + "\n"));
  // Null arguments make Init() turn to "config.ini", so the file must be written before this call.
  // The signature check at the end shows that the secret came through intact.
  LlsRecognizer::Init(nullptr, nullptr, nullptr, 20000, 8, 0);
  ASSERT_EQ(0, recognizer_->Reconize(kRefText, speech_.c_str()));
  ASSERT_TRUE(results_.WaitFor(1, 10000)) << service->log();
  EXPECT_EQ(0, results_.at(0).code);
  EXPECT_TRUE(service->Report()["signature_ok"].asBool());
}

}  // namespace
