#ifndef WEBRTC_API_PEERCONNECTIONFACTORY_H_
#define WEBRTC_API_PEERCONNECTIONFACTORY_H_

#include <memory>

#include "webrtc/api/peerconnectioninterface.h"
#include "webrtc/base/criticalsection.h"
#include "webrtc/media/base/mediaengine.h"

namespace webrtc {

// The factory over GStreamer. Threading: connections are made on the signalling thread (calls
// from elsewhere wait for it); sources, tracks and streams on the calling thread. Options are
// guarded by a lock.
class PeerConnectionFactory : public PeerConnectionFactoryInterface {
 public:
  PeerConnectionFactory(rtc::Thread* worker, rtc::Thread* signaling, AudioDeviceModule* adm);

  bool Initialize();

  void SetOptions(const Options& options) override;
  Options options() const;

  rtc::scoped_refptr<PeerConnectionInterface> CreatePeerConnection(
      const PeerConnectionInterface::RTCConfiguration& configuration,
      const MediaConstraintsInterface* constraints,
      std::unique_ptr<cricket::PortAllocator> allocator,
      std::unique_ptr<DtlsIdentityStoreInterface> dtls_identity_store,
      PeerConnectionObserver* observer) override;
  rtc::scoped_refptr<MediaStreamInterface> CreateLocalMediaStream(
      const std::string& label) override;
  rtc::scoped_refptr<AudioSourceInterface> CreateAudioSource(
      const MediaConstraintsInterface* constraints) override;
  rtc::scoped_refptr<AudioTrackInterface> CreateAudioTrack(
      const std::string& label, AudioSourceInterface* source) override;
  rtc::scoped_refptr<VideoSourceInterface> CreateVideoSource(
      cricket::VideoCapturer* capturer, const MediaConstraintsInterface* constraints) override;
  rtc::scoped_refptr<VideoTrackInterface> CreateVideoTrack(
      const std::string& label, VideoSourceInterface* source) override;
  VoiceEngine* getVoiceEngine() override;

  rtc::Thread* signaling_thread() const { return signaling_; }
  rtc::Thread* worker_thread() const { return worker_; }
  AudioDeviceModule* audio_device() const { return adm_; }

 protected:
  ~PeerConnectionFactory() override;

 private:
  rtc::Thread* const worker_;
  rtc::Thread* const signaling_;
  AudioDeviceModule* const adm_;  // not owned; the engine holder keeps it
  // Made, initialised and deleted on the worker thread.
  std::unique_ptr<cricket::MediaEngineInterface> media_engine_;
  rtc::CriticalSection lock_;
  Options options_;
};

}  // namespace webrtc

#endif  // WEBRTC_API_PEERCONNECTIONFACTORY_H_
