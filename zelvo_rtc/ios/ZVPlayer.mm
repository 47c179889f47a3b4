#import "zelvo_rtc/ios/ZVPlayer.h"

#include <limits.h>

#include <dispatch/dispatch.h>

FlvPlayerIOS::FlvPlayerIOS(id<FlvDelegate> delegate)
    : player_(new FlvPlayer(true)), delegate_([delegate retain]) {
  player_->observer_ = this;
}

FlvPlayerIOS::~FlvPlayerIOS() {
  delete player_;  // stops it: no event follows
  [delegate_ release];
}

void FlvPlayerIOS::OnRenderFrame(const cricket::VideoFrame* frame) {
  (void)frame;  // this player shows no pictures
}

void FlvPlayerIOS::OnStat(int jitter_ms, int rate) {
  @autoreleasepool {
    id<FlvDelegate> delegate = delegate_;
    dispatch_async(dispatch_get_main_queue(), ^{
      [delegate OnStat:jitter_ms speed:rate];
    });
  }
}

void FlvPlayerIOS::OnOpen(const char* url) {
  @autoreleasepool {
    id<FlvDelegate> delegate = delegate_;
    NSString* text = url ? [NSString stringWithUTF8String:url] : nil;
    dispatch_async(dispatch_get_main_queue(), ^{
      [delegate OnOpen:text];
    });
  }
}

void FlvPlayerIOS::OnClose(int count) {
  @autoreleasepool {
    id<FlvDelegate> delegate = delegate_;
    dispatch_async(dispatch_get_main_queue(), ^{
      [delegate OnClose:count];
    });
  }
}

void FlvPlayerIOS::OnProgress(unsigned pos, unsigned duration) {
  @autoreleasepool {
    id<FlvDelegate> delegate = delegate_;
    dispatch_async(dispatch_get_main_queue(), ^{
      [delegate OnProgress:pos duration:duration];
    });
  }
}

@implementation ZelvoPlayer

- (instancetype)initWithDelegate:(id<FlvDelegate>)delegate {
  self = [super init];
  if (self)
    player = new FlvPlayerIOS(delegate);
  return self;
}

- (void)dealloc {
  delete player;
  [super dealloc];
}

- (BOOL)start:(NSString*)path {
  const char* file = path ? [path cStringUsingEncoding:NSUTF8StringEncoding] : nullptr;
  if (!file || !*file)
    return NO;
  return player->player()->start(file);
}

- (BOOL)stop {
  return player->player()->stop();
}

- (BOOL)pause {
  return player->player()->pause();
}

- (BOOL)resume {
  return player->player()->resume();
}

- (int)seek:(int)ms {
  return player->player()->seek(ms < 0 ? 0 : static_cast<unsigned>(ms));
}

- (int)duration {
  return player->player()->duration();
}

- (int)position {
  return player->player()->position();
}

- (BOOL)is_start {
  return player->player()->started_;
}

- (BOOL)paused {
  return player->player()->paused();
}

- (int)video_jitter {
  return player->player()->video_jitter();
}

- (int)audio_jitter {
  return player->player()->audio_jitter();
}

- (int)jitter {
  return player->player()->max_jitter_;
}

- (void)set_jitter:(unsigned)ms {
  FlvPlayer* p = player->player();
  int wanted = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
  // The player's setter grows the audio jitter buffer; it refuses values at or below the
  // shortest jitter, which this selector writes all the same.
  if (!p->SetMaxJitter(wanted))
    p->max_jitter_ = wanted;
}

@end
