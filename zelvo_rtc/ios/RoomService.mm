#import "zelvo_rtc/ios/RoomService.h"

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "webrtc/base/logging.h"
#include "webrtc/base/ssladapter.h"
#include "webrtc/modules/video_coding/include/video_decoder.h"
#include "webrtc/modules/video_coding/include/video_encoder.h"
#import "zelvo_rtc/ios/RoomObserverAdapter.h"
#import "zelvo_rtc/ios/VideoManager.h"
#include "zelvo_rtc/janus_device_api.h"
#include "zelvo_rtc/janus_room_api.h"
#include "zelvo_rtc/janus_video_manager.h"
#include "zelvo_rtc/janus_video_render.h"
#include "zelvo_rtc/logview_stream.h"

VideoPoolMgr videoMgr_;
std::vector<VideoWndAdapter*> video_wnds_;
id logger = nil;

namespace {

// Init has run; stays set for the life of the process.
bool gInitDone = false;

// The buffer size GetLogPath's callers give.
const size_t kLogPathBuffer = 260;

const char* Utf8(NSString* text) {
  return text ? [text cStringUsingEncoding:NSUTF8StringEncoding] : nullptr;
}

// Length of the longest prefix of `bytes` made of whole, valid UTF-8 sequences: it stops at
// the first invalid sequence or one cut by the end.
size_t ValidUtf8Prefix(const unsigned char* bytes, size_t length) {
  size_t i = 0;
  while (i < length) {
    const unsigned char lead = bytes[i];
    size_t extra;
    unsigned char low = 0x80, high = 0xbf;  // range of the second byte
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
      extra = 1;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      extra = 2;
      low = lead == 0xe0 ? 0xa0 : 0x80;   // no overlong forms
      high = lead == 0xed ? 0x9f : 0xbf;  // no surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      extra = 3;
      low = lead == 0xf0 ? 0x90 : 0x80;
      high = lead == 0xf4 ? 0x8f : 0xbf;  // nothing past U+10FFFF
    } else {
      return i;
    }
    if (extra >= length - i || bytes[i + 1] < low || bytes[i + 1] > high)
      return i;
    for (size_t k = 2; k <= extra; ++k) {
      if ((bytes[i + k] & 0xc0) != 0x80)
        return i;
    }
    i += extra + 1;
  }
  return i;
}

// A string from a fixed text field: read up to its zero or its end, cut after the last whole
// character; an invalid sequence ends the text. Never nil.
NSString* StringFromField(const char* field, size_t size) {
  size_t length = strnlen(field, size);
  length = ValidUtf8Prefix(reinterpret_cast<const unsigned char*>(field), length);
  NSString* text = [[[NSString alloc] initWithBytes:field
                                             length:length
                                           encoding:NSUTF8StringEncoding] autorelease];
  return text ? text : @"";
}

std::string LogPath() {
  @autoreleasepool {
    NSArray* folders =
        NSSearchPathForDirectoriesInDomains(NSDocumentDirectory, NSUserDomainMask, YES);
    if ([folders count] == 0)
      return std::string();
    NSString* path = [folders objectAtIndex:0];
    NSString* process = [[NSProcessInfo processInfo] processName];
    if ([process length] > 0)
      path = [path stringByAppendingPathComponent:process];
    path = [path stringByAppendingPathComponent:@"zelvo_logs"];
    const char* text = Utf8(path);
    return text ? std::string(text) : std::string();
  }
}

typedef int (zelvo_rtc::JanusDevice::*DeviceGetter)(zelvo_rtc::IdName*, int);

// Appends one IdName per record the fill call returned; returns that number.
int AppendDevices(NSMutableArray* list, DeviceGetter getter) {
  zelvo_rtc::JanusDevice* device = zelvo_rtc::JanusDevice::Instance();
  int count = (device->*getter)(nullptr, 0);
  if (count <= 0)
    return 0;
  std::vector<zelvo_rtc::IdName> records(count, zelvo_rtc::IdName());
  int filled = (device->*getter)(records.data(), count);
  filled = filled < 0 ? 0 : filled > count ? count : filled;
  for (int i = 0; i < filled; ++i)
    [list addObject:[[[IdName alloc] initWithHandle:records[i]] autorelease]];
  return filled;
}

}  // namespace

int GetLogPath(char* dst) {
  std::string path = LogPath();
  if (!dst || path.empty() || path.size() >= kLogPathBuffer)
    return 0;
  memcpy(dst, path.c_str(), path.size() + 1);
  return static_cast<int>(path.size());
}

// ---------------------------------------------------------------------------------------------

@implementation IdName

@synthesize id = id_;
@synthesize name = name_;

- (instancetype)init {
  self = [super init];
  if (self) {
    id_ = [@"" retain];
    name_ = [@"" retain];
  }
  return self;
}

- (void)dealloc {
  [id_ release];
  [name_ release];
  [super dealloc];
}

@end

@implementation IdName (WithRoom)

- (instancetype)initWithHandle:(zelvo_rtc::IdName)handle {
  self = [self init];
  if (self) {
    self.id = StringFromField(handle.id, sizeof(handle.id));
    self.name = StringFromField(handle.name, sizeof(handle.name));
  }
  return self;
}

@end

@implementation MemStats

@synthesize volIn = _volIn;
@synthesize volOut = _volOut;
@synthesize send = _send;
@synthesize recv = _recv;

- (instancetype)initWithMembStat:(const zelvo_rtc::MemberStats*)stats {
  self = [super init];
  if (self && stats) {
    _volIn = stats->audio_input_level;
    _volOut = stats->audio_output_level;
    _send = stats->send_bitrate;
    _recv = stats->recv_bitrate;
  }
  return self;
}

@end

// ---------------------------------------------------------------------------------------------

@implementation RoomService

@synthesize room_delegate;

+ (BOOL)Init {
  if (gInitDone)
    return YES;
  // Formed without the 260-byte buffer of GetLogPath, so a long path still gets its logs.
  std::string path = LogPath();
  if (!path.empty())
    zelvo_rtc::InitLog(path.c_str(), 2, 8);
  rtc::InitializeSSL();
  std::unique_ptr<webrtc::VideoEncoder> encoder(
      webrtc::VideoEncoder::Create(webrtc::VideoEncoder::kH264));
  std::unique_ptr<webrtc::VideoDecoder> decoder(
      webrtc::VideoDecoder::Create(webrtc::VideoDecoder::kH264));
  NSLog(@"H264 Encode %d,Decode %d", encoder ? 1 : 0, decoder ? 1 : 0);
  // The kit of this build has no field trials to set up.
  NSString* resources = [[NSBundle mainBundle] resourcePath];
  std::string models = std::string(resources ? Utf8(resources) : "") + "/model";
  zelvo_rtc::IVideoMgr::current()->Setup(0, models.c_str());
  zelvo_rtc::JanusDevice::Instance()->pc_factory();
  gInitDone = true;
  return YES;
}

+ (void)Log:(NSString*)text {
  const char* line = Utf8(text);
  LOG(LS_INFO) << std::string(line ? line : "");
}

+ (int)Connect:(NSString*)host port:(int)port ssl:(BOOL)ssl {
  zelvo_rtc::IVideoManager::SetInstance(&videoMgr_);
  return zelvo_rtc::RoomService::Connect(Utf8(host), port, ssl) ? 1 : 0;
}

+ (int)Disconnect {
  if (logger)
    [logger performSelector:@selector(stop)];
  zelvo_rtc::RoomService::Disconnect();
  [self ClearRenders];
  zelvo_rtc::IVideoManager::SetInstance(nullptr);
  // The SSL layer stays set up: Init sets it up once per process, and a later Connect over TLS
  // needs it.
  return 0;
}

+ (BOOL)isConnected {
  return zelvo_rtc::RoomService::isConnected();
}

+ (BOOL)RegisterRender:(id<RTCVideoRenderer>)view type:(int)index {
  videoMgr_.RegisterRender(index, view);
  VideoWndAdapter* window = new VideoWndAdapter(view);
  if (!zelvo_rtc::IVideoMgr::current()->SetWindow(index, window)) {
    delete window;
    return NO;
  }
  video_wnds_.push_back(window);
  return YES;
}

+ (BOOL)ClearRenders {
  zelvo_rtc::IVideoMgr::current()->ClearWindows();
  for (VideoWndAdapter* window : video_wnds_)
    delete window;
  video_wnds_.clear();
  videoMgr_.ClearRenders();
  return YES;
}

+ (BOOL)SetRenderDisplay:(int)index user:(NSString*)member {
  return zelvo_rtc::IVideoMgr::current()->SetVideoName(index, Utf8(member));
}

+ (NSString*)DefaultVideoDevice {
  const std::string& name = zelvo_rtc::JanusDevice::Instance()->default_video_device_;
  return StringFromField(name.c_str(), name.size() + 1);
}

+ (BOOL)SetDefaultVideoDevice:(NSString*)name {
  return zelvo_rtc::JanusDevice::Instance()->SetDefaultVideoDevice(Utf8(name));
}

+ (BOOL)DefaultVideoParam:(int)fps maxWidth:(int)width maxHeight:(int)height {
  return zelvo_rtc::RoomService::DefaultVideoParam(fps, width, height);
}

+ (int)getAudioRecordDevice:(NSMutableArray*)list {
  return AppendDevices(list, &zelvo_rtc::JanusDevice::GetAudioInputDevices);
}

+ (int)getAudioPlayDevice:(NSMutableArray*)list {
  return AppendDevices(list, &zelvo_rtc::JanusDevice::GetAudioOutputDevices);
}

+ (int)getVideoCapturDevice:(NSMutableArray*)list {
  return AppendDevices(list, &zelvo_rtc::JanusDevice::GetVideoCaptureDevices);
}

- (void)dealloc {
  [room_delegate release];
  room_delegate = nil;
  delete room_;
  room_ = nullptr;
  [super dealloc];
}

- (int)Login:(NSString*)user roomId:(int)room {
  if (room_) {
    NSLog(@"hasLogin skip twice, please call Logout first");
    return -1;
  }
  room_ = new zelvo_rtc::RoomService(Utf8(user), room, true, "");
  observer_ = new RoomObserver(self);
  room_->SetRoomObserver(observer_);
  return 0;
}

- (int)Logout {
  if (!room_)
    return 0;
  zelvo_rtc::RoomService* room = room_;
  room_ = nullptr;
  observer_ = nullptr;
  room->Close();
  // Deleting the room deletes its observer, which releases this object: keep it alive to the
  // end of the call even when that was the last other reference.
  [self retain];
  delete room;
  [self release];
  return 0;
}

- (BOOL)isLogin {
  return room_ != nullptr;
}

- (void)SetAudioParam:(BOOL)aec agc:(BOOL)agc {
  if (!room_) {
    NSLog(@"SetAudioParam without room");
    return;
  }
  room_->SetAudioParam(agc, aec);
}

- (void)SetVideoParam:(int)fps maxWidth:(int)width maxHeight:(int)height {
  if (!room_) {
    NSLog(@"SetVideoParam without room");
    return;
  }
  room_->SetVideParam(fps, width, height);
}

- (int)getMembers:(NSMutableArray*)list {
  [list removeAllObjects];
  if (!room_)
    return 0;
  int count = room_->getMembers(nullptr, 0);
  if (count <= 0)
    return 0;
  std::vector<zelvo_rtc::IdName> records(count, zelvo_rtc::IdName());
  int filled = room_->getMembers(records.data(), count);
  filled = filled < 0 ? 0 : filled > count ? count : filled;
  for (int i = 0; i < filled; ++i)
    [list addObject:[[[IdName alloc] initWithHandle:records[i]] autorelease]];
  return filled;
}

- (int)getMemberInfo:(NSString*)member member:(IdName*)info {
  if (!room_)
    return 0;
  zelvo_rtc::IdName record = zelvo_rtc::IdName();
  if (!room_->getMember(Utf8(member), record))
    return 0;
  info.id = StringFromField(record.id, sizeof(record.id));
  info.name = StringFromField(record.name, sizeof(record.name));
  return 1;
}

- (int)queryMemberMedia:(NSString*)member audio:(BOOL*)audio video:(BOOL*)video {
  if (!room_) {
    NSLog(@"queryMemberMedia without room");
    return -1;
  }
  zelvo_rtc::MediaInfo media = {false, false, false};
  room_->GetMemberMedia(Utf8(member), media);
  if (audio)
    *audio = media.audio;
  if (video)
    *video = media.video;
  return 0;
}

- (int)setMemberMedia:(NSString*)member audio:(BOOL)audio video:(BOOL)video {
  if (!room_) {
    NSLog(@"setMemberMedia without room");
    return -1;
  }
  zelvo_rtc::MediaInfo media = {static_cast<bool>(audio), static_cast<bool>(video), true};
  return room_->SetMemberMedia(Utf8(member), media) ? 1 : 0;
}

- (int)publishMyMeida:(BOOL)audio video:(BOOL)video {
  if (!room_) {
    NSLog(@"publishMyMeida without room");
    return -1;
  }
  room_->Publish(audio, video);
  return 0;
}

- (int)unPublishMyMedia {
  if (!room_) {
    NSLog(@"unPublishMyMedia without room");
    return -1;
  }
  room_->UnPublish();
  return 0;
}

- (int)setMyVideo:(BOOL)on {
  (void)on;
  NSLog(@"this method is unimplement");
  return 0;
}

- (int)muteMyAudio:(BOOL)mute {
  if (!room_) {
    NSLog(@"muteMyAudio without room");
    return -1;
  }
  room_->Mute(mute);
  return 0;
}

- (int)setAudioDevice:(NSString*)microphone nPlay:(NSString*)speaker {
  if (!room_)
    return -1;
  zelvo_rtc::JanusDevice::Instance()->SetAudioDevice(Utf8(microphone), Utf8(speaker));
  return 0;
}

- (int)setVideoCapture:(int)index {
  if (!room_) {
    NSLog(@"setVideoCapture without room");
    return -1;
  }
  room_->SetVideoDevice(index);
  return 0;
}

- (int)getVideoCapture {
  if (!room_) {
    NSLog(@"getVideoCapture without room");
    return -1;
  }
  return room_->GetVideoDevice();
}

- (BOOL)setLoundSpeakStatus:(BOOL)on {
  return room_ ? room_->SetLoundSpeakStatus(on) : NO;
}

- (BOOL)getLoundSpeakStatus {
  return room_ ? room_->GetLoundSpeakStatus() : NO;
}

- (MemStats*)getMemberStat:(NSString*)member {
  if (!room_) {
    NSLog(@"getMemberStat without room");
    return nil;
  }
  // The class API copies the record on "ZVSignal"; it is read here at once.
  const zelvo_rtc::MemberStats* stats = room_->GetMemberStats(Utf8(member));
  return stats ? [[[MemStats alloc] initWithMembStat:stats] autorelease] : nil;
}

- (BOOL)startMemberStat:(NSString*)member timeout:(int)interval_ms {
  if (!room_) {
    NSLog(@"startMemberStat without room");
    return NO;
  }
  return room_->StartMemberStats(Utf8(member), interval_ms);
}

- (BOOL)stopMemberStat:(NSString*)member {
  if (!room_) {
    NSLog(@"stopMemberStat without room");
    return NO;
  }
  return room_->StopMemberStats(Utf8(member));
}

@end
