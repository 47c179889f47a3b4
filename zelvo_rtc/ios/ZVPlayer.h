#ifndef ZELVO_RTC_IOS_ZVPLAYER_H_
#define ZELVO_RTC_IOS_ZVPLAYER_H_

#import <Foundation/Foundation.h>

#include "zelvo_rtc/FlvPlayer.h"

// The player's events, always sent on the main queue in the order the player raised them.
@protocol FlvDelegate <NSObject>
- (void)OnStat:(int)jitter speed:(int)bytes_per_second;
- (void)OnOpen:(NSString*)url;
- (void)OnClose:(int)count;
- (void)OnProgress:(unsigned)position duration:(unsigned)duration;
@end

// The player's observer for the Objective-C player: owns the player and posts its events to the
// delegate on the main queue.
// Threading: the PlayEvent calls come from the player's threads; each posted block holds the
// delegate (and the URL) itself and touches neither this object nor the player.
class FlvPlayerIOS : public PlayEvent {
 public:
  // `delegate` (may be nil) is retained.
  explicit FlvPlayerIOS(id<FlvDelegate> delegate);
  ~FlvPlayerIOS() override;  // stops and deletes the player, then releases the delegate

  void OnRenderFrame(const cricket::VideoFrame* frame) override;
  void OnStat(int jitter_ms, int rate) override;
  void OnOpen(const char* url) override;
  void OnClose(int count) override;
  void OnProgress(unsigned pos, unsigned duration) override;

  FlvPlayer* player() const { return player_; }

 private:
  FlvPlayer* player_;        // owned
  id<FlvDelegate> delegate_;  // retained
};

// The host's handle on one media player for local FLV files (no pictures are shown).
// Threading: the host calls it from one thread; stop and dealloc wait for the player's threads.
@interface ZelvoPlayer : NSObject {
  FlvPlayerIOS* player;  // owned
}
- (instancetype)initWithDelegate:(id<FlvDelegate>)delegate;
- (BOOL)start:(NSString*)path;
- (BOOL)stop;
- (BOOL)pause;
- (BOOL)resume;
- (int)seek:(int)ms;
- (int)duration;
- (int)position;
- (BOOL)is_start;
- (BOOL)paused;
- (int)video_jitter;
- (int)audio_jitter;
- (int)jitter;
// Sets the longest jitter directly, below the shortest too; a longer one grows the audio jitter
// buffer as the player's own setter does.
- (void)set_jitter:(unsigned)ms;
@end

#endif  // ZELVO_RTC_IOS_ZVPLAYER_H_
