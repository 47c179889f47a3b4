/*
 * Drives a GStreamer webrtcbin element behind the PeerConnection calls. Offers, answers and
 * descriptions move to the signalling thread through OnSignaling and queue in ChainOperation;
 * RunOperations starts one at a time, and its done callback lets the next begin. The element
 * replies through promises and signals, whose handlers copy what they need and return to the
 * connection through Core::Post. Core is shared with those handlers and holds the pointer to the
 * connection, which the destructor clears. OnDescriptionSet records an applied description before
 * its observer hears of success. Close stops the pipeline and cuts off the operation in flight by
 * changing the serial.
 */
#include "webrtc/api/peerconnection.h"

#include <cstring>

#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include "webrtc/api/datachannel.h"
#include "webrtc/api/jsepsessiondescription.h"
#include "webrtc/api/peerconnection_internal.h"
#include "webrtc/api/peerconnection_sdp.h"
#include "webrtc/api/peerconnectionfactory.h"
#include "webrtc/base/gst_holders.h"
#include "webrtc/base/logging.h"

namespace rtc {

// Tells GstOwned how to free these two types. The specialisations must stand before the code below
// first uses GstOwned with them.
template <>
struct GstFree<GstSDPMessage> {
  void operator()(GstSDPMessage* msg) const { gst_sdp_message_free(msg); }
};
template <>
struct GstFree<GstWebRTCSessionDescription> {
  void operator()(GstWebRTCSessionDescription* desc) const {
    gst_webrtc_session_description_free(desc);
  }
};

}  // namespace rtc

namespace webrtc {

namespace {

// Values without a case of their own, GST_WEBRTC_SIGNALING_STATE_STABLE among them, come out as
// kStable.
PeerConnectionInterface::SignalingState MapSignaling(int s) {
  switch (s) {
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER: return PeerConnectionInterface::kHaveLocalOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_OFFER: return PeerConnectionInterface::kHaveRemoteOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_PRANSWER: return PeerConnectionInterface::kHaveLocalPrAnswer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_PRANSWER: return PeerConnectionInterface::kHaveRemotePrAnswer;
    case GST_WEBRTC_SIGNALING_STATE_CLOSED: return PeerConnectionInterface::kClosed;
    default: return PeerConnectionInterface::kStable;
  }
}

// Ties a promise reply to a handler run on the element's thread.
struct PromiseCtx {
  std::function<void(const GstStructure*)> on_reply;
};

// Runs once the promise has left its pending state, so the wait returns at once. An interrupted or
// expired promise gives the handler null. The reply belongs to the promise, so on_reply must copy
// whatever it keeps.
void OnPromise(GstPromise* promise, gpointer data) {
  rtc::GstOwned<GstPromise> made(promise);  // the reference NewPromise's caller gave away
  PromiseCtx* ctx = static_cast<PromiseCtx*>(data);
  const GstStructure* reply =
      gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED ? gst_promise_get_reply(promise)
                                                              : nullptr;
  ctx->on_reply(reply);
}

// An empty result means no error. gst_structure_get hands out a copy of the GError, which is freed
// on return, after its message has been copied into the result.
std::string ReplyError(const GstStructure* reply) {
  if (!reply) return "no reply";
  GError* error = nullptr;
  if (gst_structure_has_field(reply, "error") &&
      gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr) && error) {
    rtc::GstOwned<GError> copy(error);
    return error->message ? error->message : "error";
  }
  return std::string();
}

}  // namespace

GstElement* MakeElement(const char* factory) {
  GstElement* e = gst_element_factory_make(factory, nullptr);
  if (!e) LOG(LS_ERROR) << "PeerConnection: no GStreamer element " << factory;
  return e;
}

// Adds the named elements to bin and links each to the one before: names a, b, c give a to b to c,
// return a and set *last to c. On failure the result is null and *last is not written. An empty
// list gives null for both.
GstElement* AddChain(GstElement* bin, const std::vector<const char*>& names, GstElement** last) {
  GstElement* first = nullptr;
  GstElement* prev = nullptr;
  for (const char* name : names) {
    GstElement* e = MakeElement(name);
    if (!e) return nullptr;
    gst_bin_add(GST_BIN(bin), e);
    if (prev && !gst_element_link(prev, e)) {
      LOG(LS_ERROR) << "PeerConnection: cannot link to " << name;
      return nullptr;
    }
    if (!first) first = e;
    prev = e;
  }
  *last = prev;
  return first;
}

// Follows the link of the "sink" pad back to the element feeding it. The result is empty when
// there is no such pad, no peer or no parent element.
rtc::GstRef<GstElement> Upstream(GstElement* e) {
  rtc::GstRef<GstPad> sink(gst_element_get_static_pad(e, "sink"));
  rtc::GstRef<GstPad> peer(sink ? gst_pad_get_peer(sink.get()) : nullptr);
  return rtc::GstRef<GstElement>(peer ? gst_pad_get_parent_element(peer.get()) : nullptr);
}

// The promise's destroy callback frees the context, not OnPromise, so whatever on_reply captured
// lives exactly as long as the promise may need it.
GstPromise* NewPromise(std::function<void(const GstStructure*)> on_reply) {
  return gst_promise_new_with_change_func(
      &OnPromise, new PromiseCtx{std::move(on_reply)},
      [](gpointer d) { delete static_cast<PromiseCtx*>(d); });
}

void PeerConnection::Core::OnNegotiationNeeded(GstElement*, gpointer data) {
  Post(From(data), [](PeerConnection* pc) {
    // Tested when the task runs, not when it is posted, so a connection closed in between reports
    // nothing.
    if (!pc->closed()) pc->observer_->OnRenegotiationNeeded();
  });
}

void PeerConnection::Core::OnIceCandidate(GstElement*, guint mline, gchar* candidate,
                                          gpointer data) {
  // The string belongs to the signal emission, so it is copied before the task is posted.
  std::string text = candidate ? candidate : "";
  Post(From(data), [mline, text](PeerConnection* pc) { pc->HandleCandidate(mline, text); });
}

void PeerConnection::Core::OnNotify(GObject* obj, GParamSpec* spec, gpointer data) {
  std::string name = spec->name;
  gint value = 0;
  // Read here and not in the task, so each queued change carries the value seen at its own
  // notification. The watched properties are enums, which are read as a gint.
  g_object_get(obj, spec->name, &value, nullptr);
  Post(From(data), [name, value](PeerConnection* pc) {
    if (name == "signaling-state")
      pc->HandleSignalingState(value);
    else if (name == "ice-connection-state")
      pc->HandleIceState(value);
    else if (name == "ice-gathering-state")
      pc->HandleGatheringState(value);
  });
}

void PeerConnection::Core::OnDataChannel(GstElement*, GObject* channel, gpointer data) {
  // Held by the closure, so it is let go also when the connection is gone before it runs.
  rtc::GstRef<GObject> held = rtc::GstRef<GObject>::Ref(channel);
  Post(From(data), [held](PeerConnection* pc) { pc->HandleDataChannel(held.get()); });
}

rtc::scoped_refptr<PeerConnection> PeerConnection::Create(PeerConnectionFactory* factory,
                                                          const RTCConfiguration& configuration,
                                                          PeerConnectionObserver* observer) {
  rtc::scoped_refptr<PeerConnection> pc(
      new rtc::RefCountedObject<PeerConnection>(factory, observer));
  // On failure the reference held here is dropped and the destructor cleans up the half-built
  // object, which is why Close and the destructor test pipeline_ for null.
  if (!pc->Initialize(configuration)) return nullptr;
  return pc;
}

PeerConnection::PeerConnection(PeerConnectionFactory* factory, PeerConnectionObserver* observer)
    : factory_(factory), observer_(observer), core_(new Core()) {
  // Filled in before Initialize connects the signals, because the handlers find their thread and
  // connection here.
  core_->signaling = factory->signaling_thread();
  core_->pc = this;
}

bool PeerConnection::Initialize(const RTCConfiguration& configuration) {
  pipeline_ = gst_pipeline_new(nullptr);
  webrtc_ = MakeElement("webrtcbin");
  if (!pipeline_ || !webrtc_) return false;
  // Turns the floating reference into one this object owns, released in the destructor. The bin
  // takes over webrtc_, so that pointer is borrowed and gets no unref of its own.
  gst_object_ref_sink(pipeline_);
  gst_bin_add(GST_BIN(pipeline_), webrtc_);
  int bundle = GST_WEBRTC_BUNDLE_POLICY_BALANCED;
  if (configuration.bundle_policy == kBundlePolicyMaxBundle)
    bundle = GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE;
  else if (configuration.bundle_policy == kBundlePolicyMaxCompat)
    bundle = GST_WEBRTC_BUNDLE_POLICY_MAX_COMPAT;
  g_object_set(webrtc_, "bundle-policy", bundle, "latency", 50, nullptr);
  if (configuration.type == kRelay)
    g_object_set(webrtc_, "ice-transport-policy", GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY, nullptr);
  rtc::GstRef<GstWebRTCICE> agent;
  g_object_get(webrtc_, "ice-agent", agent.out(), nullptr);
  if (agent) {
    if (configuration.tcp_candidate_policy == kTcpCandidatePolicyDisabled)
      g_object_set(agent.get(), "ice-tcp", FALSE, nullptr);
    for (const std::string& address : NamespaceAddresses()) {
      gboolean ok = FALSE;
      g_signal_emit_by_name(agent.get(), "add-local-ip-address", address.c_str(), &ok);
    }
  }
  ApplyIceServers(configuration.servers);

  // Each handler gets its own heap-held shared pointer to Core, which Core::Free receives when the
  // handler is disconnected. Core therefore outlives a callback still running while the connection
  // is being destroyed.
  auto connect = [this](const char* name, GCallback cb) {
    g_signal_connect_data(webrtc_, name, cb, new std::shared_ptr<Core>(core_), &Core::Free,
                          GConnectFlags(0));
  };
  connect("on-negotiation-needed", G_CALLBACK(&Core::OnNegotiationNeeded));
  connect("on-ice-candidate", G_CALLBACK(&Core::OnIceCandidate));
  connect("notify::signaling-state", G_CALLBACK(&Core::OnNotify));
  connect("notify::ice-connection-state", G_CALLBACK(&Core::OnNotify));
  connect("notify::ice-gathering-state", G_CALLBACK(&Core::OnNotify));
  connect("on-data-channel", G_CALLBACK(&Core::OnDataChannel));
  connect("pad-added", G_CALLBACK(&Core::OnPadAdded));
  // Data channels must exist before PLAYING for the first offer to carry them.
  if (gst_element_set_state(pipeline_, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
    LOG(LS_ERROR) << "PeerConnection: pipeline refused READY";
    return false;
  }
  return true;
}

PeerConnection::~PeerConnection() {
  // No callback reaches the observer from here on, kClosed included.
  core_->pc = nullptr;
  Close();
  if (pipeline_) gst_object_unref(pipeline_);
}

// Asks for PLAYING until it succeeds once; after that calls return true without touching the
// pipeline. A refused attempt leaves playing_ false, so a later operation tries again.
bool PeerConnection::StartPipeline() {
  if (playing_) return true;
  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    LOG(LS_ERROR) << "PeerConnection: pipeline refused PLAYING";
    return false;
  }
  playing_ = true;
  return true;
}

std::vector<rtc::scoped_refptr<MediaStreamInterface>> PeerConnection::local_streams() {
  return local_streams_;
}

std::vector<rtc::scoped_refptr<MediaStreamInterface>> PeerConnection::remote_streams() {
  std::vector<rtc::scoped_refptr<MediaStreamInterface>> out;
  for (auto& entry : remote_streams_) out.push_back(entry.second);
  return out;
}

void PeerConnection::CreateOffer(CreateSessionDescriptionObserver* observer,
                                 const MediaConstraintsInterface* constraints) {
  rtc::scoped_refptr<CreateSessionDescriptionObserver> obs(observer);
  // These stay false when a constraint is missing or is neither "true" nor "false", because
  // FindConstraint writes only on success. That is why its results can be ignored.
  bool audio = false, video = false;
  FindConstraint(constraints, MediaConstraintsInterface::kOfferToReceiveAudio, &audio, nullptr);
  FindConstraint(constraints, MediaConstraintsInterface::kOfferToReceiveVideo, &video, nullptr);
  OnSignaling<bool>(factory_->signaling_thread(), [this, obs, audio, video] {
    if (!obs) return false;
    ChainOperation([this, obs, audio, video](std::function<void()> done) {
      // Tested when the operation's turn comes, since Close may have run while it waited in the
      // queue.
      if (closed()) {
        obs->OnFailure("CreateOffer called when PeerConnection is closed.");
        return done();
      }
      AddReceiveOnly(audio, video);
      if (!StartPipeline()) {
        obs->OnFailure("Failed to start media.");
        return done();
      }
      WhenCapsReady([this, obs, done] { CreateDescription(true, obs, done); }, kCapsWaitTries);
    });
    return true;
  });
}

void PeerConnection::CreateAnswer(CreateSessionDescriptionObserver* observer,
                                  const MediaConstraintsInterface*) {
  rtc::scoped_refptr<CreateSessionDescriptionObserver> obs(observer);
  OnSignaling<bool>(factory_->signaling_thread(), [this, obs] {
    if (!obs) return false;
    ChainOperation([this, obs](std::function<void()> done) {
      // Also tested at its turn, so a SetRemoteDescription queued just before has already stored
      // its offer. That call started the pipeline too, which is why StartPipeline is not needed
      // here as it is in CreateOffer.
      if (closed() || !remote_description_ ||
          remote_description_->type() != SessionDescriptionInterface::kOffer) {
        obs->OnFailure("CreateAnswer can't be called before SetRemoteDescription with an offer.");
        return done();
      }
      WhenCapsReady([this, obs, done] { CreateDescription(false, obs, done); }, kCapsWaitTries);
    });
    return true;
  });
}

void PeerConnection::ChainOperation(Operation op) {
  operations_.push_back(std::move(op));
  RunOperations();
}

// Starts queued operations until one stays pending. An operation that calls done before returning
// only clears operation_running_, as the nested call returns at once and this loop goes on; that
// keeps the stack flat. One that finishes later restarts the loop from its done callback.
void PeerConnection::RunOperations() {
  if (running_operations_) return;  // the loop below picks up what was added
  rtc::scoped_refptr<PeerConnection> self(this);  // an observer may drop the last reference
  running_operations_ = true;
  while (!operation_running_ && !operations_.empty()) {
    Operation op = std::move(operations_.front());
    operations_.pop_front();
    operation_running_ = true;
    const unsigned serial = ++operation_serial_;
    std::shared_ptr<Core> core = core_;
    // The serial makes done work once and only for its own operation. If operation 5 is in flight
    // and Close raises the serial to 6, a late done(5) no longer matches and cannot end whatever
    // runs next. It captures Core and not the connection, so it can also be called after the
    // connection is gone.
    op([core, serial] {
      PeerConnection* pc = core->pc;
      if (!pc || pc->operation_serial_ != serial || !pc->operation_running_) return;
      pc->operation_running_ = false;
      pc->RunOperations();
    });
  }
  running_operations_ = false;
}

void PeerConnection::CreateDescription(bool offer,
                                       rtc::scoped_refptr<CreateSessionDescriptionObserver> obs,
                                       std::function<void()> done) {
  if (closed()) return done();  // closed while waiting for caps: ends silently, as in flight
  std::shared_ptr<Core> core = core_;
  const char* type = offer ? SessionDescriptionInterface::kOffer
                           : SessionDescriptionInterface::kAnswer;
  // The handler only turns the reply into text or an error message. Parsing, munging and the
  // observer call wait for the posted task, which has the connection at hand. The type pointer
  // refers to a static array, so it stays valid for both.
  GstPromise* promise = NewPromise([core, obs, type, done](const GstStructure* reply) {
    GstWebRTCSessionDescription* desc = nullptr;
    std::string error = ReplyError(reply);
    std::string text;
    if (error.empty() &&
        gst_structure_get(reply, type, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, nullptr) &&
        desc) {
      rtc::GstOwned<GstWebRTCSessionDescription> copy(desc);
      rtc::GstOwned<gchar> t(gst_sdp_message_as_text(desc->sdp));
      text = t ? t.get() : "";
    } else if (error.empty()) {
      error = "no description";
    }
    Core::Post(core, [obs, type, text, error, done](PeerConnection* pc) {
      if (pc->closed()) return done();
      SdpParseError parse;
      // Local munging comes first for both kinds. An offer then also passes through AddVoiceCodecs
      // and AddRembFeedback, in that order; an answer does not.
      SessionDescriptionInterface* d =
          error.empty() ? CreateSessionDescription(
                              type,
                              strcmp(type, SessionDescriptionInterface::kOffer) == 0
                                  ? AddRembFeedback(AddVoiceCodecs(pc->MungeLocal(text)))
                                  : pc->MungeLocal(text),
                              &parse)
                        : nullptr;
      if (d)
        obs->OnSuccess(d);
      else
        obs->OnFailure(error.empty() ? parse.description : error);
      // Comes after the observer call, so a SetLocalDescription made inside OnSuccess is queued
      // while this operation still counts as running, and starts from here.
      done();
    });
  });
  g_signal_emit_by_name(webrtc_, offer ? "create-offer" : "create-answer", nullptr, promise);
}

void PeerConnection::SetLocalDescription(SetSessionDescriptionObserver* observer,
                                         SessionDescriptionInterface* desc) {
  rtc::scoped_refptr<SetSessionDescriptionObserver> obs(observer);
  // Ownership is taken before anything is queued, so the description is deleted even if its
  // operation is dropped unrun. A shared pointer is used because std::function needs copyable
  // captures.
  std::shared_ptr<SessionDescriptionInterface> held(desc);
  OnSignaling<bool>(factory_->signaling_thread(), [this, obs, held] {
    ChainOperation([this, obs, held](std::function<void()> done) {
      SetDescription(true, obs, held, done);
    });
    return true;
  });
}

void PeerConnection::SetRemoteDescription(SetSessionDescriptionObserver* observer,
                                          SessionDescriptionInterface* desc) {
  rtc::scoped_refptr<SetSessionDescriptionObserver> obs(observer);
  std::shared_ptr<SessionDescriptionInterface> held(desc);
  OnSignaling<bool>(factory_->signaling_thread(), [this, obs, held] {
    ChainOperation([this, obs, held](std::function<void()> done) {
      SetDescription(false, obs, held, done);
    });
    return true;
  });
}

void PeerConnection::SetDescription(bool local,
                                    rtc::scoped_refptr<SetSessionDescriptionObserver> obs,
                                    std::shared_ptr<SessionDescriptionInterface> held,
                                    std::function<void()> done) {
  SessionDescriptionInterface* desc = held.get();
  // Failures take the same posted route as success. The posted closure holds the observer and done
  // but not this, so it does not depend on the connection's lifetime.
  auto fail = [this, obs, done](const std::string& error) {
    std::shared_ptr<Core> core = core_;
    Core::Post(core, [obs, error, done](PeerConnection*) {
      if (obs) obs->OnFailure(error);
      done();
    });
  };
  // A null description is reported from inside the queue, so its failure keeps its place among the
  // other operations.
  if (!desc) return fail("SessionDescription is NULL.");
  if (closed()) return fail("Called in wrong state: closed");
  std::string text;
  desc->ToString(&text);
  if (local) text = MungeLocal(text);
  GstSDPMessage* parsed = nullptr;
  const GstSDPResult result = gst_sdp_message_new_from_text(text.c_str(), &parsed);
  rtc::GstOwned<GstSDPMessage> msg(parsed);
  if (result != GST_SDP_OK || !msg) return fail("Failed to parse SessionDescription.");
  GstWebRTCSDPType type = GST_WEBRTC_SDP_TYPE_OFFER;
  if (desc->type() == SessionDescriptionInterface::kAnswer)
    type = GST_WEBRTC_SDP_TYPE_ANSWER;
  else if (desc->type() == SessionDescriptionInterface::kPrAnswer)
    type = GST_WEBRTC_SDP_TYPE_PRANSWER;
  // The new description takes ownership of the message, hence the release; keeping it in msg as
  // well would free it twice.
  rtc::GstOwned<GstWebRTCSessionDescription> gdesc(
      gst_webrtc_session_description_new(type, msg.release()));
  // On the answering side no CreateOffer has run, so the remote description is what starts the
  // pipeline.
  if (!local && !StartPipeline()) return fail("Failed to start media.");
  std::shared_ptr<Core> core = core_;
  // The description now says what was applied, munging included.
  std::string type_text = desc->type();
  // Rebuilt from the munged text for a local description. If that text is refused, the caller's
  // own object is used instead.
  std::shared_ptr<SessionDescriptionInterface> applied(
      local ? CreateSessionDescription(type_text, text) : nullptr);
  if (!applied) applied = held;
  GstPromise* promise = NewPromise([core, obs, local, applied, done](const GstStructure* reply) {
    // A missing reply counts as success here, unlike in CreateDescription, which needs a
    // description out of it.
    std::string error = reply ? ReplyError(reply) : std::string();
    Core::Post(core, [obs, local, applied, error, done](PeerConnection* pc) {
      if (pc->closed()) return done();
      if (!error.empty()) {
        if (obs) obs->OnFailure(error);
        return done();
      }
      std::string sdp;
      applied->ToString(&sdp);
      // OnDescriptionSet takes sole ownership and applied is shared, so it gets a fresh object
      // made from the same text. It runs before OnSuccess so that the observer already finds the
      // new description in place.
      pc->OnDescriptionSet(local, CreateSessionDescription(applied->type(), sdp));
      if (obs) obs->OnSuccess();
      done();
    });
  });
  g_signal_emit_by_name(webrtc_, local ? "set-local-description" : "set-remote-description",
                        gdesc.get(), promise);
}

// Takes ownership of desc and replaces the stored description and parsed info for that side; null
// changes nothing. Only a remote description updates the remote streams and sets the send rate
// cap.
void PeerConnection::OnDescriptionSet(bool local, SessionDescriptionInterface* desc) {
  if (!desc) return;
  std::string text;
  desc->ToString(&text);
  if (local) {
    local_description_.reset(desc);
    local_info_ = ParseSdpInfo(text);
  } else {
    remote_description_.reset(desc);
    remote_info_ = ParseSdpInfo(text);
    UpdateRemoteStreams(remote_info_);
    const int cap = VideoCapBps(text);
    // The list lock is taken before a branch's rate lock; keep that order wherever both are
    // needed. ApplyRateLocked is called with rate_mutex held.
    std::lock_guard<std::mutex> lock(core_->video_mutex);
    for (SendBranch* b : core_->video_branches) {
      std::lock_guard<std::mutex> rate_lock(b->rate_mutex);
      b->rate.SetCap(cap);
      b->ApplyRateLocked();
    }
  }
  WatchRtcp();
}

rtc::scoped_refptr<DataChannelInterface> PeerConnection::CreateDataChannel(
    const std::string& label, const DataChannelInit* config) {
  // The call returns the channel itself, so it waits for the signalling thread, and capturing
  // label by reference and config by pointer holds for that time.
  return OnSignaling<rtc::scoped_refptr<DataChannelInterface>>(
      factory_->signaling_thread(),
      [this, &label, config]() -> rtc::scoped_refptr<DataChannelInterface> {
        if (closed() || factory_->options().disable_sctp_data_channels) return nullptr;
        DataChannelInit init;
        if (config) init = *config;
        rtc::GstOwned<GstStructure> opts(
            gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, init.ordered, nullptr));
        // Negative means not set, here and for the lifetime below: -1 leaves the option out, while
        // 0 is passed on as a real limit of no retransmissions.
        if (init.maxRetransmits >= 0)
          gst_structure_set(opts.get(), "max-retransmits", G_TYPE_INT, init.maxRetransmits,
                            nullptr);
        if (init.maxRetransmitTime >= 0)
          gst_structure_set(opts.get(), "max-packet-lifetime", G_TYPE_INT,
                            init.maxRetransmitTime, nullptr);
        if (!init.protocol.empty())
          gst_structure_set(opts.get(), "protocol", G_TYPE_STRING, init.protocol.c_str(),
                            nullptr);
        // The id counts only together with negotiated. A negotiated channel without an id, or an
        // id alone, adds neither field.
        if (init.negotiated && init.id >= 0)
          gst_structure_set(opts.get(), "negotiated", G_TYPE_BOOLEAN, TRUE, "id", G_TYPE_INT,
                            init.id, nullptr);
        rtc::GstRef<GstWebRTCDataChannel> channel;
        g_signal_emit_by_name(webrtc_, "create-data-channel", label.c_str(), opts.get(),
                              channel.out());
        if (!channel) {
          LOG(LS_ERROR) << "PeerConnection: data channel " << label << " refused";
          return nullptr;
        }
        rtc::scoped_refptr<DataChannel> dc =
            DataChannel::Create(factory_->signaling_thread(), channel.get());
        return dc.get();
      });
}

void PeerConnection::HandleSignalingState(int gst_state) {
  if (closed()) return;
  SignalingState state = MapSignaling(gst_state);
  // Several element values can map to kStable and a notification can repeat a value, so the
  // observer is called only when the mapped state differs.
  if (state == signaling_state_) return;
  signaling_state_ = state;
  observer_->OnSignalingChange(state);
}

// The pointer is borrowed from the posted closure, which holds its reference until this returns.
void PeerConnection::HandleDataChannel(void* channel) {
  if (closed()) return;
  rtc::scoped_refptr<DataChannel> dc = DataChannel::Create(
      factory_->signaling_thread(), static_cast<GstWebRTCDataChannel*>(channel));
  if (dc) observer_->OnDataChannel(dc.get());
}

// Later calls see kClosed and do nothing. The state is set first, so tasks that test closed() stop
// acting, and renderers are removed before the pipeline goes down, so no further frame enters a
// branch during teardown.
void PeerConnection::Close() {
  OnSignaling<bool>(factory_->signaling_thread(), [this] {
    if (closed()) return false;
    // The destructor has already cleared this pointer when it calls Close, which tells the two
    // cases apart.
    const bool notify = core_->pc != nullptr;
    signaling_state_ = kClosed;
    core_->StopAudio();
    for (auto& b : branches_) {
      if (!b->audio && !b->removed)
        static_cast<VideoTrackInterface*>(b->track.get())->RemoveRenderer(b.get());
      if (!b->audio) core_->RemoveVideoBranch(b.get());
      b->removed = true;
    }
    if (pipeline_) gst_element_set_state(pipeline_, GST_STATE_NULL);
    // The pads are let go only after the pipeline has been set to NULL.
    for (auto& b : branches_) b->sink_pad.reset();
    {
      std::lock_guard<std::mutex> lock(core_->mutex);
      core_->remote_video.clear();
      core_->remote_audio.clear();
    }
    if (notify) observer_->OnSignalingChange(kClosed);
    // The operation in flight ends silently; waiting ones fail as closed, unless the
    // connection is going away.
    ++operation_serial_;
    operation_running_ = false;
    // RunOperations takes a reference to this object. From the destructor that would bring the
    // count up from zero and destroy the object a second time, so the queue is cleared there
    // instead.
    if (notify)
      RunOperations();
    else
      operations_.clear();
    return true;
  });
}

}  // namespace webrtc
