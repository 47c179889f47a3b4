/*
 * Wraps a GStreamer WebRTC data channel and carries its events to one observer on the signalling
 * thread. Signal handlers run on the transport's threads, copy what they were given and post a
 * task; the task reaches the wrapper through the shared Core, unless the wrapper is gone by then.
 * Calls in the other direction, such as Send, Close and the property readers, go straight to the
 * GStreamer object on the caller's thread. No channel state is cached here, so each accessor asks
 * the transport afresh.
 */
#include "webrtc/api/datachannel.h"

#include <gst/gst.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include "webrtc/api/posttask.h"
#include "webrtc/base/logging.h"

namespace webrtc {

const char* DataChannelInterface::DataStateString(DataState state) {
  switch (state) {
    case kConnecting: return "connecting";
    case kOpen: return "open";
    case kClosing: return "closing";
    case kClosed: return "closed";
  }
  return "unknown";
}

// Shared with the transport's signal handlers; `channel` is touched only on the signalling thread
// and is null once the wrapper is gone.
struct DataChannel::Core {
  rtc::Thread* signaling;
  DataChannel* channel;

  // GLib runs this when a handler's closure is released; it deletes that handler's own shared_ptr,
  // not the Core itself while others still hold it.
  static void Free(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Core>*>(data); }
  static std::shared_ptr<Core> From(gpointer data) {
    return *static_cast<std::shared_ptr<Core>*>(data);
  }
  static void Post(gpointer data, std::function<void(DataChannel*)> fn) {
    std::shared_ptr<Core> core = From(data);
    // The task holds its own reference, so Core outlives a wrapper destroyed before the task runs.
    // The null check happens on the signalling thread, where the destructor clears the pointer, so
    // it needs no lock.
    PostTask(core->signaling, [core, fn] {
      if (core->channel) fn(core->channel);
    });
  }
  static void OnOpen(GstWebRTCDataChannel*, gpointer data) {
    // The task carries no state: an observer that calls state() sees the value at that moment,
    // which may already be later than open.
    Post(data, [](DataChannel* dc) { dc->StateChanged(); });
  }
  static void OnClose(GstWebRTCDataChannel*, gpointer data) {
    Post(data, [](DataChannel* dc) { dc->StateChanged(); });
  }
  static void OnData(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
    gsize size = 0;
    const guint8* p =
        bytes ? static_cast<const guint8*>(g_bytes_get_data(bytes, &size)) : nullptr;
    // Copied here because the bytes belong to the signal's emitter and the task runs after the
    // handler has returned.
    DataBuffer buffer(rtc::Buffer(p, size), true);
    Post(data, [buffer](DataChannel* dc) { dc->Deliver(buffer); });
  }
  static void OnString(GstWebRTCDataChannel*, gchar* text, gpointer data) {
    DataBuffer buffer(std::string(text ? text : ""));
    Post(data, [buffer](DataChannel* dc) { dc->Deliver(buffer); });
  }
};

rtc::scoped_refptr<DataChannel> DataChannel::Create(rtc::Thread* signaling,
                                                    GstWebRTCDataChannel* channel) {
  if (!channel) return nullptr;
  return new rtc::RefCountedObject<DataChannel>(signaling, channel);
}

DataChannel::DataChannel(rtc::Thread* signaling, GstWebRTCDataChannel* channel)
    : channel_(static_cast<GstWebRTCDataChannel*>(gst_object_ref(channel))),
      core_(new Core{signaling, this}) {
  auto connect = [this](const char* name, GCallback cb) {
    // Each handler gets a heap-allocated shared_ptr of its own, so handlers can be released
    // independently and in any order.
    g_signal_connect_data(channel_, name, cb, new std::shared_ptr<Core>(core_), &Core::Free,
                          GConnectFlags(0));
  };
  connect("on-open", G_CALLBACK(&Core::OnOpen));
  connect("on-close", G_CALLBACK(&Core::OnClose));
  connect("on-message-data", G_CALLBACK(&Core::OnData));
  connect("on-message-string", G_CALLBACK(&Core::OnString));
}

DataChannel::~DataChannel() {
  // Cleared first, so that tasks already posted find null and do nothing. This holds only if the
  // destructor runs on the signalling thread, like those tasks.
  core_->channel = nullptr;
  // One call per signal connected in the constructor, matched by handler function; a newly
  // connected signal needs its own call here. All of them come before the unref, after which
  // channel_ may no longer exist.
  g_signal_handlers_disconnect_matched(channel_, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                       reinterpret_cast<gpointer>(&Core::OnOpen), nullptr);
  g_signal_handlers_disconnect_matched(channel_, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                       reinterpret_cast<gpointer>(&Core::OnClose), nullptr);
  g_signal_handlers_disconnect_matched(channel_, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                       reinterpret_cast<gpointer>(&Core::OnData), nullptr);
  g_signal_handlers_disconnect_matched(channel_, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                       reinterpret_cast<gpointer>(&Core::OnString), nullptr);
  gst_object_unref(channel_);
}

// The observer is not owned and no lock guards the pointer, so set and clear it on the signalling
// thread, where Deliver and StateChanged read it.
void DataChannel::RegisterObserver(DataChannelObserver* observer) { observer_ = observer; }
void DataChannel::UnregisterObserver() { observer_ = nullptr; }

std::string DataChannel::label() const {
  gchar* label = nullptr;
  g_object_get(channel_, "label", &label, nullptr);
  std::string out = label ? label : "";
  // g_object_get returns a newly allocated copy of a string property, which the caller has to
  // free.
  g_free(label);
  return out;
}

bool DataChannel::ordered() const {
  gboolean ordered = FALSE;
  g_object_get(channel_, "ordered", &ordered, nullptr);
  return ordered;
}

bool DataChannel::reliable() const {
  gint max_retransmits = -1, max_packet_lifetime = -1;
  g_object_get(channel_, "max-retransmits", &max_retransmits, "max-packet-lifetime",
               &max_packet_lifetime, nullptr);
  // A limit of -1 means none is set. An ordered channel with max-retransmits 3 is not reliable,
  // and neither is an unordered one without limits.
  return ordered() && max_retransmits < 0 && max_packet_lifetime < 0;
}

int DataChannel::id() const {
  gint id = -1;
  g_object_get(channel_, "id", &id, nullptr);
  return id;
}

DataChannelInterface::DataState DataChannel::state() const {
  GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
  g_object_get(channel_, "ready-state", &state, nullptr);
  switch (state) {
    case GST_WEBRTC_DATA_CHANNEL_STATE_OPEN: return kOpen;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING: return kClosing;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED: return kClosed;
    // Any other value counts as connecting, which makes Send refuse.
    default: return kConnecting;
  }
}

uint64_t DataChannel::buffered_amount() const {
  guint64 amount = 0;
  g_object_get(channel_, "buffered-amount", &amount, nullptr);
  return amount;
}

void DataChannel::Close() { gst_webrtc_data_channel_close(channel_); }

bool DataChannel::Send(const DataBuffer& buffer) {
  // The channel can still close after this check, so the result below comes from the transport's
  // own answer.
  if (state() != kOpen) return false;
  GError* error = nullptr;
  gboolean ok;
  if (buffer.binary) {
    GBytes* bytes = g_bytes_new(buffer.data.data(), buffer.data.size());
    ok = gst_webrtc_data_channel_send_data_full(channel_, bytes, &error);
    g_bytes_unref(bytes);
  } else {
    // The transport expects a zero-terminated string, and the buffer holds the text without a
    // terminator, hence the copy.
    std::string text(reinterpret_cast<const char*>(buffer.data.data()), buffer.data.size());
    ok = gst_webrtc_data_channel_send_string_full(channel_, text.c_str(), &error);
  }
  if (error) {
    LOG(LS_WARNING) << "DataChannel send failed: " << error->message;
    g_error_free(error);
  }
  return ok;
}

void DataChannel::Deliver(const DataBuffer& buffer) {
  // A message that arrives while no observer is registered is dropped, not kept for a later one.
  if (observer_) observer_->OnMessage(buffer);
}

void DataChannel::StateChanged() {
  if (observer_) observer_->OnStateChange();
}

}  // namespace webrtc
