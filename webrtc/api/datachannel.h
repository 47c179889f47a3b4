#ifndef WEBRTC_API_DATACHANNEL_H_
#define WEBRTC_API_DATACHANNEL_H_

#include <memory>
#include <string>

#include "webrtc/api/datachannelinterface.h"
#include "webrtc/base/thread.h"

typedef struct _GstWebRTCDataChannel GstWebRTCDataChannel;

namespace webrtc {

// A data channel of the transport. Threading: events come from the transport's threads and
// reach the observer on the signalling thread; the object must be released there.
class DataChannel : public DataChannelInterface {
 public:
  // Takes a reference on the channel.
  static rtc::scoped_refptr<DataChannel> Create(rtc::Thread* signaling,
                                                GstWebRTCDataChannel* channel);

  void RegisterObserver(DataChannelObserver* observer) override;
  void UnregisterObserver() override;
  std::string label() const override;
  bool reliable() const override;
  bool ordered() const override;
  int id() const override;
  DataState state() const override;
  uint64_t buffered_amount() const override;
  void Close() override;
  bool Send(const DataBuffer& buffer) override;

  struct Core;

 protected:
  DataChannel(rtc::Thread* signaling, GstWebRTCDataChannel* channel);
  ~DataChannel() override;

 private:
  friend struct Core;
  void Deliver(const DataBuffer& buffer);
  void StateChanged();

  GstWebRTCDataChannel* const channel_;
  std::shared_ptr<Core> core_;
  DataChannelObserver* observer_ = nullptr;
};

}  // namespace webrtc

#endif  // WEBRTC_API_DATACHANNEL_H_
