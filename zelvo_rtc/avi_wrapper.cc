/*
 * Records captured screen frames and sound into an AVI file, and reads AVI files back through the
 * same wrapper. Raw frames and audio go into an encoder and an audio coding module, which hand
 * their output back through callbacks that append it to the file as chunks. The file is created
 * when the first frame arrives, because its headers need the picture size. Frames are guarded by
 * video_lock_, sound by audio_lock_ and the open file by file_lock_; where two are held,
 * file_lock_ is taken last, and new code has to keep that order to avoid a deadlock. Stopping
 * detaches both callbacks before the file is closed.
 */
#include "zelvo_rtc/avi_wrapper.h"

#include <string.h>

#include <algorithm>

#include "webrtc/base/logging.h"
#include "webrtc/media/base/videocommon.h"
#include "webrtc/modules/include/module_common_types.h"
#include "webrtc/modules/video_coding/include/video_codec_interface.h"
#include "webrtc/system_wrappers/include/trace.h"
#include "webrtc/video_frame.h"

namespace webrtc {

namespace {

// The string must have at least four characters, since the first four are read without a length
// check.
uint32_t FourCc(const char* s) { return MakeFourCc(s[0], s[1], s[2], s[3]); }

// Clearing the whole field and copying at most one byte less than its size keeps the name
// terminated even when it is cut short.
void SetName(CodecInst& codec, const char* name) {
  memset(codec.plname, 0, sizeof(codec.plname));
  strncpy(codec.plname, name, sizeof(codec.plname) - 1);
}

// The WAVE description of an audio codec, as the writer's table gives it; false for names it
// does not know.
bool AudioStreamFor(const CodecInst& audio, AVISTREAMHEADER& header, WAVEFORMATEX& format) {
  // Only the L16 and G722 branch uses this rate; the PCMU and PCMA branch writes a fixed 8000.
  const int rate = audio.plfreq;
  if (strncmp(audio.plname, "PCMU", 4) == 0 || strncmp(audio.plname, "PCMA", 4) == 0) {
    // The two names differ only in their fourth letter, which picks tag 6 for PCMA or 7 for PCMU.
    // InitWavCodec maps the same tags back to names, so the two tables have to change together.
    const bool alaw = audio.plname[3] == 'A';
    header.dwSampleSize = 1;
    header.dwRate = 8000;
    header.dwSuggestedBufferSize = 80;
    format.wFormatTag = alaw ? 6 : 7;
    format.nSamplesPerSec = 8000;
    format.nAvgBytesPerSec = 8000;
    format.nBlockAlign = 1;
    format.wBitsPerSample = 8;
  } else if (strncmp(audio.plname, "L16", 3) == 0 || strncmp(audio.plname, "G722", 4) == 0) {
    const bool g722 = audio.plname[0] == 'G';
    header.dwSampleSize = 2;
    header.dwRate = static_cast<uint32_t>(rate);
    // Ten milliseconds of 16-bit mono samples: a rate of 16000 gives 16000 / 100 * 2 = 320 bytes.
    header.dwSuggestedBufferSize = static_cast<uint32_t>(rate / 100 * 2);
    if (g722) header.fccHandler = FourCc("G722");
    format.wFormatTag = g722 ? 101 : 1;
    format.nSamplesPerSec = static_cast<uint32_t>(rate);
    format.nAvgBytesPerSec = static_cast<uint32_t>(2 * rate);
    format.nBlockAlign = 2;
    format.wBitsPerSample = 16;
  } else {
    return false;
  }
  // Mono in every branch, which is why the block sizes and byte rates above contain no channel
  // factor.
  format.nChannels = 1;
  format.cbSize = 0;
  return true;
}

}  // namespace

AviWrapper::AviWrapper() { memset(&video_codec_, 0, sizeof(video_codec_)); }

// Closing here lets a recording that was never closed explicitly still get its sizes and index.
AviWrapper::~AviWrapper() { CloseAviFile(); }

// Returns 0 for a codec that has no code here, and InitAviWriting takes that as a refusal.
uint32_t AviWrapper::VideoFourCc(const VideoCodec& codec) {
  switch (codec.codecType) {
    case kVideoCodecVP8:
      return FourCc("VP80");
    case kVideoCodecVP9:
      return FourCc("VP90");
    case kVideoCodecI420:
      return FourCc("I420");
    default:
      return 0;
  }
}

// Describes the streams first and creates the file on disk last, so an unsupported codec is
// rejected before the path is touched. writing_ turns true only after every step has succeeded;
// after an early return the write calls keep answering -1 even though writer_file_ is set.
int AviWrapper::InitAviWriting(const char* path, const CodecInst& audio, const VideoCodec& video,
                               bool video_only) {
  rtc::CritScope lock(&lock_);
  writing_ = false;
  writer_file_.reset(new AviFile());

  AVISTREAMHEADER video_header;
  video_header.fccType = FourCc("vids");
  video_header.fccHandler = VideoFourCc(video);
  if (video_header.fccHandler == 0) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, -1, "InitAviWriting() Codec not supported");
    return -1;
  }
  // Rate divided by scale is the frame rate, so with a scale of 1 the rate is simply frames per
  // second.
  video_header.dwScale = 1;
  video_header.dwRate = video.maxFramerate;
  // Room for one uncompressed I420 frame at 12 bits per pixel: 640x480 gives 320 * 480 * 3 =
  // 460800 bytes, the same as biSizeImage below.
  video_header.dwSuggestedBufferSize = static_cast<uint32_t>((video.width / 2) * video.height * 3);
  video_header.dwQuality = 0xFFFFFFFF;
  video_header.dwSampleSize = 0;
  // InitAviReading takes the picture size from this rectangle and not from the bitmap header, so
  // it must be filled in.
  video_header.rcFrame.right = static_cast<int16_t>(video.width);
  video_header.rcFrame.bottom = static_cast<int16_t>(video.height);
  BITMAPINFOHEADER info;
  info.biSize = 40;
  info.biWidth = video.width;
  info.biHeight = video.height;
  info.biPlanes = 1;
  info.biBitCount = 12;
  info.biCompression = video_header.fccHandler;
  info.biSizeImage = static_cast<uint32_t>(video.width * video.height * 3 / 2);
  if (writer_file_->CreateVideoStream(video_header, info, nullptr, 0) != 0) return -1;

  if (!video_only) {
    AVISTREAMHEADER audio_header;
    audio_header.fccType = FourCc("auds");
    audio_header.fccHandler = 0;
    audio_header.dwScale = 1;
    audio_header.dwQuality = 0xFFFFFFFF;
    WAVEFORMATEX format;
    if (!AudioStreamFor(audio, audio_header, format)) return -1;
    if (writer_file_->CreateAudioStream(audio_header, format) != 0) return -1;
    // Keeps audio_codec_inst_ in step with the stream just declared; a format it cannot describe
    // also stops the recording.
    if (InitWavCodec(format.nSamplesPerSec, format.nChannels, format.wBitsPerSample,
                     format.wFormatTag) != 0)
      return -1;
  }
  if (writer_file_->Create(path) != 0) return -1;
  writing_ = true;
  return 0;
}

// Rebuilds a CodecInst from WAVE fields, for writing and reading alike. On failure it returns -1
// with audio_codec_inst_ already partly overwritten.
int AviWrapper::InitWavCodec(unsigned sample_rate, unsigned channels, unsigned bits,
                             unsigned format_tag) {
  // Stays -1 for L16 and G722; PCMA and PCMU replace it with their static RTP payload types, 8 and
  // 0.
  audio_codec_inst_.pltype = -1;
  audio_codec_inst_.plfreq = static_cast<int>(sample_rate);
  audio_codec_inst_.channels = channels;
  audio_codec_inst_.rate = static_cast<int>(sample_rate * bits);
  switch (format_tag) {
    case 1: {
      SetName(audio_codec_inst_, "L16");
      switch (sample_rate) {
        case 8000:
        case 16000:
        case 32000:
          // Yields 20 ms of samples when bits is 16: 16 * 8000 / 800 = 160, and 640 at 32000.
          audio_codec_inst_.pacsize = static_cast<int>(bits * sample_rate / 800);
          break;
        case 11025:
        case 22050:
        case 44100:
        case 48000: {
          // Integer division drops the part below a full kilohertz, so 44100 is stored as 44000
          // and 22050 as 22000. The packet size then comes out as an even 10 ms, here 440 samples.
          const int stored = sample_rate == 48000 ? 48000 : static_cast<int>(sample_rate / 1000 * 1000);
          audio_codec_inst_.plfreq = stored;
          audio_codec_inst_.pacsize = stored / 100;
          break;
        }
        default:
          WEBRTC_TRACE(kTraceError, kTraceFile, -1, "Unsupported PCM frequency!");
          return -1;
      }
      return 0;
    }
    case 6:
      SetName(audio_codec_inst_, "PCMA");
      audio_codec_inst_.pltype = 8;
      audio_codec_inst_.pacsize = static_cast<int>(sample_rate / 100);
      return 0;
    case 7:
      SetName(audio_codec_inst_, "PCMU");
      audio_codec_inst_.pltype = 0;
      audio_codec_inst_.pacsize = static_cast<int>(sample_rate / 100);
      return 0;
    case 101:
      SetName(audio_codec_inst_, "G722");
      audio_codec_inst_.pacsize = 320;
      return 0;
    default:
      WEBRTC_TRACE(kTraceError, kTraceFile, -1, "unknown WAV format TAG!");
      return -1;
  }
}

// Opens the path once per stream, because an AviFile is opened for a single stream type and keeps
// its own read position. Video and audio can thus be read at different paces. reading_ is set
// last, so after any failure the read calls return -1.
int AviWrapper::InitAviReading(const char* path, bool video_only, bool loop) {
  reading_ = false;
  video_reader_.reset(new AviFile());
  if (video_reader_->Open(AviFile::AVI_VIDEO, path, loop) != 0) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, -1, "Unable to open AVI file (video)");
    return -1;
  }
  AVISTREAMHEADER header;
  BITMAPINFOHEADER info;
  char codec_data[64];
  // Passed by reference: it goes in as the capacity of codec_data.
  int length = sizeof(codec_data);
  if (video_reader_->GetVideoStreamInfo(header, info, codec_data, length) != 0) return -1;
  memset(&video_codec_, 0, sizeof(video_codec_));
  video_codec_.width = static_cast<unsigned short>(header.rcFrame.right);
  video_codec_.height = static_cast<unsigned short>(header.rcFrame.bottom);
  // Uses the rate alone as frames per second, which matches the scale of 1 that InitAviWriting
  // stores.
  video_codec_.maxFramerate = static_cast<unsigned char>(header.dwRate);
  if (header.fccHandler == FourCc("I420")) {
    strncpy(video_codec_.plName, "I420", sizeof(video_codec_.plName) - 1);
    video_codec_.codecType = kVideoCodecI420;
  } else if (header.fccHandler == FourCc("VP80")) {
    strncpy(video_codec_.plName, "VP8", sizeof(video_codec_.plName) - 1);
    video_codec_.codecType = kVideoCodecVP8;
  } else {
    return -1;
  }
  if (!video_only) {
    audio_reader_.reset(new AviFile());
    if (audio_reader_->Open(AviFile::AVI_AUDIO, path, loop) != 0) {
      WEBRTC_TRACE(kTraceError, kTraceVideo, -1, "Unable to open AVI file (audio)");
      return -1;
    }
    WAVEFORMATEX format;
    if (audio_reader_->GetAudioStreamInfo(format) != 0) return -1;
    if (InitWavCodec(format.nSamplesPerSec, format.nChannels, format.wBitsPerSample,
                     format.wFormatTag) != 0)
      return -1;
  }
  reading_ = true;
  return 0;
}

// Returns the bytes added to the file, or -1. Holding lock_ for the whole write prevents
// CloseAviFile from deleting the writer in the middle of a chunk.
int AviWrapper::WriteAviVideoData(const int8_t* data, size_t length, bool key_frame) {
  rtc::CritScope lock(&lock_);
  if (!writer_file_ || !writing_) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, -1, "AVI file not initialized");
    return -1;
  }
  return writer_file_->WriteVideo(reinterpret_cast<const uint8_t*>(data), length, key_frame);
}

int AviWrapper::WriteAviAudioData(const int8_t* data, size_t length) {
  rtc::CritScope lock(&lock_);
  if (!writer_file_ || !writing_) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, -1, "AVI file not initialized");
    return -1;
  }
  return writer_file_->WriteAudio(reinterpret_cast<const uint8_t*>(data), length);
}

int AviWrapper::ReadAviVideoData(int8_t* buffer, size_t length) {
  if (!video_reader_ || !reading_) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, -1, "AVI file not opened.");
    return -1;
  }
  // Goes in as the buffer's capacity and comes back as the size of the chunk read, which becomes
  // the return value.
  size_t n = length;
  if (video_reader_->ReadVideo(reinterpret_cast<uint8_t*>(buffer), n) != 0) return -1;
  return static_cast<int>(n);
}

int AviWrapper::ReadAviAudioData(int8_t* buffer, size_t length) {
  if (!audio_reader_ || !reading_) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, -1, "AVI file not opened.");
    return -1;
  }
  size_t n = length;
  if (audio_reader_->ReadAudio(reinterpret_cast<uint8_t*>(buffer), n) != 0) return -1;
  return static_cast<int>(n);
}

int AviWrapper::VideoCodecInst(VideoCodec& out) {
  WEBRTC_TRACE(kTraceStream, kTraceVideo, -1, "AviWrapper::CodecInst(codecInst= 0x%x)",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(&out)));
  if (!reading_) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, -1, "CodecInst: not currently reading audio file!");
    return -1;
  }
  // Hands out a copy of what InitAviReading found; when nothing is being read, the caller's
  // structure is left untouched.
  out = video_codec_;
  return 0;
}

int AviWrapper::CloseAviFile() {
  rtc::CritScope lock(&lock_);
  if (reading_) {
    audio_reader_.reset();
    video_reader_.reset();
    reading_ = false;
  }
  if (writer_file_) {
    // Deleting the writer completes the file: sizes, counts and the index.
    writer_file_.reset();
    writing_ = false;
  }
  return 0;
}

}  // namespace webrtc

// ScreenCaptureAvi.

ScreenCaptureAvi::ScreenCaptureAvi(int fps, int max_bitrate) : ScreenCapture(fps) {
  // Only the settings that do not depend on the picture are fixed here; size and frame rate are
  // filled in by OnGotFrame.
  video_codec_.codecType = webrtc::kVideoCodecVP8;
  strncpy(video_codec_.plName, "VP8", sizeof(video_codec_.plName) - 1);
  video_codec_.startBitrate = kStartBitrateKbps;
  video_codec_.maxBitrate = static_cast<unsigned int>(max_bitrate);
  video_codec_.numberOfSimulcastStreams = 0;
  video_codec_.codecSpecific.VP8.denoisingOn = false;
}

ScreenCaptureAvi::~ScreenCaptureAvi() {
  // Has to run while the members still exist, since the encoder and the audio module hold this
  // object as their callback.
  ScreenCaptureAvi::Stop();
  CloseFile();
}

// Prepares both encoders but opens no file. Returns -1 for a null or empty path, -3 when no video
// encoder can be made and -5 when the audio codec is not found.
int ScreenCaptureAvi::Start(const char* path) {
  if (!path || !*path) {
    LOG(LS_WARNING) << "path is error";
    return -1;
  }
  ScreenCapture::Start(path);
  {
    rtc::CritScope video(&video_lock_);
    // Gives a recorder whose previous file could not be created a fresh attempt.
    failed_ = false;
    const webrtc::VideoEncoder::EncoderType type =
        webrtc::VideoEncoder::CodecToEncoderType(video_codec_.codecType);
    if (type == webrtc::VideoEncoder::kVp8 || type == webrtc::VideoEncoder::kVp9) {
      video_encoder_.reset(webrtc::VideoEncoder::Create(type));
      if (!video_encoder_) return -3;
      video_encoder_->RegisterEncodeCompleteCallback(this);
      // Opened for the first frame's size.
      video_codec_.width = 0;
      video_codec_.height = 0;
    }
  }
  rtc::CritScope audio(&audio_lock_);
  acm_.reset(webrtc::AudioCodingModule::Create(1));
  audio_codec_.plfreq = 8000;
  webrtc::CodecInst pcma;
  if (webrtc::AudioCodingModule::Codec("PCMA", &pcma, audio_codec_.plfreq, 1) != 0) {
    LOG(LS_WARNING) << "unable to find codec with " << audio_codec_.plfreq;
    return -5;
  }
  // Keeps the full codec entry, because InitAviWriting later picks the WAVE format by its name:
  // PCMA leads to tag 6.
  audio_codec_ = pcma;
  acm_->RegisterSendCodec(pcma);
  acm_->RegisterTransportCallback(this);
  // Set last, as OnGotFrame creates a file only once the path is non-empty; a Start that fails
  // earlier does not supply one.
  path_ = path;
  LOG(LS_INFO) << "StartWithPath " << path;
  return 0;
}

bool ScreenCaptureAvi::Stop() {
  ScreenCapture::Stop();
  {
    rtc::CritScope audio(&audio_lock_);
    // Detached under audio_lock_, so no OnGotAudio call can be feeding the module while it is
    // taken down.
    if (acm_) acm_->RegisterTransportCallback(nullptr);
    acm_.reset();
  }
  {
    rtc::CritScope video(&video_lock_);
    if (video_encoder_) {
      // The callback goes before Release, so the encoder no longer points at this object while it
      // shuts down.
      video_encoder_->RegisterEncodeCompleteCallback(nullptr);
      video_encoder_->Release();
    }
    video_encoder_.reset();
  }
  if (!path_.empty()) LOG(LS_INFO) << "StopWithPath " << path_;
  path_.clear();
  // The file is complete once the recording stops, not only when the recorder goes away.
  CloseFile();
  return true;
}

void ScreenCaptureAvi::CloseFile() {
  // A chunk being written finishes first; callbacks that arrive later find avi_ null and drop
  // their data.
  rtc::CritScope lock(&file_lock_);
  if (avi_) avi_->CloseAviFile();
  avi_.reset();
}

void ScreenCaptureAvi::OnGotFrame(webrtc::VideoFrame& frame) {
  rtc::CritScope video(&video_lock_);
  if (!video_encoder_ || failed_) return;
  // Start sets the size to 0x0, so the first frame always lands here, as does any later change of
  // size.
  if (frame.width() != video_codec_.width || frame.height() != video_codec_.height) {
    webrtc::VideoCodec codec = video_codec_;
    // The interval is in nanoseconds per frame: 100000000 gives 10 frames per second. Zero or a
    // negative value becomes 1 to avoid dividing by zero, and the result is then clamped to 255,
    // the most an unsigned char holds.
    const int64_t interval = capture_format_.interval > 0 ? capture_format_.interval : 1;
    codec.maxFramerate = static_cast<unsigned char>(
        std::min<int64_t>(255, std::max<int64_t>(1, cricket::kNumNanosecsPerSec / interval)));
    codec.width = static_cast<unsigned short>(frame.width());
    codec.height = static_cast<unsigned short>(frame.height());
    const int32_t result = video_encoder_->InitEncode(&codec, 1, kMaxPayloadSize);
    LOG(LS_INFO) << "InitEncode " << frame.width() << "x" << frame.height() << ", return "
                 << result;
    if (result < 0) return;
    // Stored only after the encoder accepted it. A refused size leaves the old one in place, so
    // the next frame tries again. It must also precede InitAviWriting, which builds the headers
    // from it.
    video_codec_ = codec;
  }
  {
    rtc::CritScope lock(&file_lock_);
    if (!avi_ && !path_.empty()) {
      avi_.reset(new webrtc::AviWrapper());
      LOG(LS_INFO) << "create AviFile " << path_;
      if (avi_->InitAviWriting(path_.c_str(), audio_codec_, video_codec_,
                               audio_mode_ == ACM_NONE) != 0) {
        // Every later frame would be dropped without a word: the recording has failed.
        LOG(LS_ERROR) << "unable to create AviFile " << path_ << ", the recording fails";
        // Stops encoding and further attempts to create the file until Start clears the flag.
        failed_ = true;
        avi_.reset();
        return;
      }
    }
    if (!avi_) return;
  }
  // Called with file_lock_ released but video_lock_ still held; Encoded takes file_lock_ itself,
  // on whichever thread the encoder delivers.
  video_encoder_->Encode(frame, nullptr, nullptr);
}

int32_t ScreenCaptureAvi::Encoded(const webrtc::EncodedImage& image,
                                  const webrtc::CodecSpecificInfo*,
                                  const webrtc::RTPFragmentationHeader*) {
  LOG(LS_VERBOSE) << "GotEncoded " << image._frameType << "@"
                  << static_cast<const void*>(image._buffer) << ",size " << image._length;
  // The lock covers both the null test and the write, so CloseFile cannot remove the file between
  // them.
  rtc::CritScope lock(&file_lock_);
  if (avi_)
    avi_->WriteAviVideoData(reinterpret_cast<const int8_t*>(image._buffer), image._length,
                            image._frameType == webrtc::kVideoFrameKey);
  return 0;
}

void ScreenCaptureAvi::OnGotAudio(short* data, int count, int third) {
  rtc::CritScope audio(&audio_lock_);
  if (!acm_) return;
  {
    rtc::CritScope lock(&file_lock_);
    // Sound that arrives before the first video frame has created the file is dropped here.
    if (!avi_) return;
  }
  webrtc::AudioFrame frame;
  // The count is passed as samples per channel and third as the sample rate, with one channel.
  // Add10MsData expects 10 ms at a time, for example 80 samples at 8000 Hz.
  frame.UpdateFrame(-1, 0, data, static_cast<size_t>(count), third,
                    webrtc::AudioFrame::kNormalSpeech, webrtc::AudioFrame::kVadUnknown, 1);
  acm_->Add10MsData(frame);
}

int32_t ScreenCaptureAvi::SendData(webrtc::FrameType, uint8_t, uint32_t,
                                   const uint8_t* payload_data, size_t payload_len_bytes,
                                   const webrtc::RTPFragmentationHeader*) {
  // Receives the encoded payload from the audio module and takes only file_lock_, so it also works
  // when called from inside Add10MsData with audio_lock_ held.
  rtc::CritScope lock(&file_lock_);
  if (avi_)
    avi_->WriteAviAudioData(reinterpret_cast<const int8_t*>(payload_data), payload_len_bytes);
  return 0;
}
