#ifndef TESTS_ZELVO_RTC_IOS_ROOM_DELEGATE_RECORDER_H_
#define TESTS_ZELVO_RTC_IOS_ROOM_DELEGATE_RECORDER_H_

#import <Foundation/Foundation.h>

#include <string>
#include <vector>

#import "zelvo_rtc/ios/RoomService.h"

// C++ state behind a pointer: the GNU runtime runs no C++ constructors for ivars.
struct DelegateRecord {
  std::vector<std::string> events;
  std::vector<double> recv_rates;  // of onMemberStats:stat:, in order
  std::vector<double> send_rates;
  bool all_on_main = true;
  std::string my_id;
};

// A RoomDelegate that writes every message as text: "login:room:id:name", "enter:id:name",
// "open:id:name:result", "switch:...", "close:...", "leave:id:name",
// "stats:id:name:volIn/volOut/send/recv", "roomclose:room", "disconnected:reason".
// Used on the main thread only.
@interface RoomDelegateRecorder : NSObject <RoomDelegate> {
  DelegateRecord* record_;
}
- (std::vector<std::string>)events;
// Events of one kind ("open", "enter", ...).
- (std::vector<std::string>)events:(const std::string&)kind;
- (const DelegateRecord&)record;
- (BOOL)allOnMainThread;
@end

#endif  // TESTS_ZELVO_RTC_IOS_ROOM_DELEGATE_RECORDER_H_
