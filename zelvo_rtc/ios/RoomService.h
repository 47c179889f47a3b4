#ifndef ZELVO_RTC_IOS_ROOMSERVICE_H_
#define ZELVO_RTC_IOS_ROOMSERVICE_H_

#import <Foundation/Foundation.h>

#include <vector>

#import "talk/app/webrtc/objc/RTCVideoRenderer.h"
#include "zelvo_rtc/janus_room_types.h"
#include "zelvo_rtc/member_stats.h"

namespace zelvo_rtc {
class IRoomObserver;
class RoomService;
}  // namespace zelvo_rtc

class VideoPoolMgr;
class VideoWndAdapter;

// A room member or a device, as the host sees it.
@interface IdName : NSObject {
  NSString* id_;
  NSString* name_;
}
@property(nonatomic, retain) NSString* id;
@property(nonatomic, retain) NSString* name;
@end

@interface IdName (WithRoom)
// The record's 64-byte fields read up to their zero (or their end), cut at a UTF-8 character
// boundary; an invalid UTF-8 sequence ends the text. Both strings are never nil.
- (instancetype)initWithHandle:(zelvo_rtc::IdName)handle;
@end

// A member's statistics: audio levels and send and receive bitrates in kbit/s.
@interface MemStats : NSObject {
  int _volIn;
  int _volOut;
  double _send;
  double _recv;
}
@property(nonatomic) int volIn;
@property(nonatomic) int volOut;
@property(nonatomic) double send;
@property(nonatomic) double recv;
// All zero for a null record.
- (instancetype)initWithMembStat:(const zelvo_rtc::MemberStats*)stats;
@end

// Room events, always sent on the main queue, in the order they happened.
@protocol RoomDelegate <NSObject>
- (void)onMemberEnter:(IdName*)member;
- (void)onMemberLeave:(IdName*)member;
- (void)onMemberOpen:(IdName*)member result:(int)result;
- (void)onMemberClose:(IdName*)member result:(int)result;
- (void)onMemberSwitch:(IdName*)member result:(int)result;
- (void)onRoomClose:(int)room;
- (void)onLogin:(int)room myinfo:(IdName*)me;
- (void)onMemberStats:(IdName*)member stat:(MemStats*)stats;
- (void)onDisconnected:(int)reason;
@end

// The host's entry to rooms: class methods for the engine, logging, the connection, windows and
// devices; one object per room the host joins.
// Threading: no lock; the host calls every method from its main thread. Events come back on the
// main queue. Between Login:roomId: and Logout the object and its room's observer keep each
// other alive: call Logout before dropping a logged-in object.
@interface RoomService : NSObject {
  zelvo_rtc::RoomService* room_;        // owned; null when not logged in
  zelvo_rtc::IRoomObserver* observer_;  // owned by room_
  id<RoomDelegate> room_delegate;
}

@property(nonatomic, retain) id<RoomDelegate> room_delegate;

+ (BOOL)Init;
+ (void)Log:(NSString*)text;
+ (int)Connect:(NSString*)host port:(int)port ssl:(BOOL)ssl;
+ (int)Disconnect;
+ (BOOL)isConnected;
+ (BOOL)RegisterRender:(id<RTCVideoRenderer>)view type:(int)index;
+ (BOOL)ClearRenders;
+ (BOOL)SetRenderDisplay:(int)index user:(NSString*)member;
+ (NSString*)DefaultVideoDevice;
+ (BOOL)SetDefaultVideoDevice:(NSString*)name;
+ (BOOL)DefaultVideoParam:(int)fps maxWidth:(int)width maxHeight:(int)height;
+ (int)getAudioRecordDevice:(NSMutableArray*)list;
+ (int)getAudioPlayDevice:(NSMutableArray*)list;
+ (int)getVideoCapturDevice:(NSMutableArray*)list;

- (int)Login:(NSString*)user roomId:(int)room;
- (int)Logout;
- (BOOL)isLogin;
- (void)SetAudioParam:(BOOL)aec agc:(BOOL)agc;
- (void)SetVideoParam:(int)fps maxWidth:(int)width maxHeight:(int)height;
- (int)getMembers:(NSMutableArray*)list;
- (int)getMemberInfo:(NSString*)member member:(IdName*)info;
- (int)queryMemberMedia:(NSString*)member audio:(BOOL*)audio video:(BOOL*)video;
- (int)setMemberMedia:(NSString*)member audio:(BOOL)audio video:(BOOL)video;
- (int)publishMyMeida:(BOOL)audio video:(BOOL)video;
- (int)unPublishMyMedia;
- (int)setMyVideo:(BOOL)on;
- (int)muteMyAudio:(BOOL)mute;
- (int)setAudioDevice:(NSString*)microphone nPlay:(NSString*)speaker;
- (int)setVideoCapture:(int)index;
- (int)getVideoCapture;
- (BOOL)setLoundSpeakStatus:(BOOL)on;
- (BOOL)getLoundSpeakStatus;
- (MemStats*)getMemberStat:(NSString*)member;
- (BOOL)startMemberStat:(NSString*)member timeout:(int)interval_ms;
- (BOOL)stopMemberStat:(NSString*)member;

@end

// The log folder: Documents/<process name>/zelvo_logs. Copies the UTF-8 path with its zero into
// `dst`, which holds 260 bytes, and returns its length; 0 (nothing written) when no path can be
// formed or it does not fit.
int GetLogPath(char* dst);

// The facade's renderer pool and the window adapters RegisterRender:type: made; main thread only.
extern VideoPoolMgr videoMgr_;
extern std::vector<VideoWndAdapter*> video_wnds_;
// Set by the host; Disconnect sends it stop.
extern id logger;

#endif  // ZELVO_RTC_IOS_ROOMSERVICE_H_
