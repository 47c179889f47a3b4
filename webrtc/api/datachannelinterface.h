#ifndef WEBRTC_API_DATACHANNELINTERFACE_H_
#define WEBRTC_API_DATACHANNELINTERFACE_H_

#include <cstdint>
#include <string>

#include "webrtc/base/buffer.h"
#include "webrtc/base/refcount.h"

namespace webrtc {

struct DataChannelInit {
  bool reliable = false;
  bool ordered = true;
  int maxRetransmitTime = -1;
  int maxRetransmits = -1;
  std::string protocol;
  bool negotiated = false;
  int id = -1;
};

struct DataBuffer {
  DataBuffer(const rtc::Buffer& data, bool binary) : data(data), binary(binary) {}
  explicit DataBuffer(const std::string& text)
      : data(reinterpret_cast<const uint8_t*>(text.data()), text.size()), binary(false) {}
  size_t size() const { return data.size(); }

  rtc::Buffer data;
  bool binary;
};

// Told of state changes and messages of one channel, on the signalling thread.
class DataChannelObserver {
 public:
  virtual void OnStateChange() = 0;
  virtual void OnMessage(const DataBuffer& buffer) = 0;
  virtual void OnBufferedAmountChange(uint64_t previous_amount) { (void)previous_amount; }

 protected:
  virtual ~DataChannelObserver() {}
};

// An SCTP data channel. Threading: observers are called on the signalling thread; Send and the
// accessors may be called from any thread.
class DataChannelInterface : public rtc::RefCountInterface {
 public:
  enum DataState { kConnecting, kOpen, kClosing, kClosed };

  static const char* DataStateString(DataState state);

  virtual void RegisterObserver(DataChannelObserver* observer) = 0;
  virtual void UnregisterObserver() = 0;
  virtual std::string label() const = 0;
  virtual bool reliable() const = 0;
  virtual bool ordered() const { return false; }
  virtual std::string protocol() const { return std::string(); }
  virtual bool negotiated() const { return false; }
  virtual int id() const = 0;
  virtual DataState state() const = 0;
  virtual uint64_t buffered_amount() const = 0;
  virtual void Close() = 0;
  // False when the channel is not open.
  virtual bool Send(const DataBuffer& buffer) = 0;

 protected:
  ~DataChannelInterface() override {}
};

}  // namespace webrtc

#endif  // WEBRTC_API_DATACHANNELINTERFACE_H_
