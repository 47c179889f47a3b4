#ifndef SRS_PROTOCOL_RTMP_CLIENT_H_
#define SRS_PROTOCOL_RTMP_CLIENT_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "vendors/flv/FlvWrite/amf0.h"
#include "vendors/srs/protocol/srs_rtmp_stack.h"

// A decoded AMF0 command: its values in order (name, transaction id, then arguments).
class SrsAmf0Command {
 public:
  // Decodes as many values as the payload holds; fails only when not even the name decodes.
  int decode(const char* data, int size);
  std::string name() const;
  double transaction_id() const;
  Flash::AS_Value* arg(size_t i) const { return i < values_.size() ? values_[i].get() : nullptr; }
  // A member of the first object argument after the transaction id (info of onStatus/_error).
  std::string info(const std::string& key) const;

 private:
  std::vector<std::unique_ptr<Flash::AS_Value>> values_;
};

// Serialises AMF0 values into one payload; takes the values.
int srs_amf0_encode(const std::vector<Flash::AS_Value*>& values, std::string* out);

// The command layer of an RTMP client over a protocol it does not own: connect, createStream,
// publish and play, each waiting for its reply. One thread at a time.
class SrsRtmpClient {
 public:
  explicit SrsRtmpClient(SrsProtocol* protocol) : protocol_(protocol) {}

  int connect_app(const std::string& app, const std::string& tc_url);
  int create_stream(int* stream_id);
  int publish(const std::string& stream, int stream_id);
  // Media that arrives before the play is accepted is kept in `early`.
  int play(const std::string& stream, int stream_id, std::deque<SrsCommonMessage>* early);

 private:
  int send_command(int csid, int32_t stream_id, const std::vector<Flash::AS_Value*>& values);
  // Reads until the reply of `transaction_id` (_result/_error) arrives.
  int expect_result(double transaction_id, SrsAmf0Command* reply);
  // Reads until onStatus with `code`; an error-level status fails.
  int expect_status(const std::string& code, std::deque<SrsCommonMessage>* early);

  SrsProtocol* protocol_;
  double next_transaction_ = 1;
};

#endif  // SRS_PROTOCOL_RTMP_CLIENT_H_
