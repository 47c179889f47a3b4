#import "tests/zelvo_rtc/ios/room_delegate_recorder.h"

#include <stdio.h>

#import "tests/zelvo_rtc/ios/objc_test_util.h"

namespace {

std::string Text(IdName* member) {
  return std::string([member.id UTF8String]) + ":" + [member.name UTF8String];
}

}  // namespace

@implementation RoomDelegateRecorder

- (instancetype)init {
  self = [super init];
  if (self)
    record_ = new DelegateRecord;
  return self;
}

- (void)dealloc {
  delete record_;
  [super dealloc];
}

- (void)add:(const std::string&)event {
  record_->all_on_main = record_->all_on_main && objc_test::IsMainThread();
  record_->events.push_back(event);
}

- (void)onMemberEnter:(IdName*)member {
  [self add:"enter:" + Text(member)];
}

- (void)onMemberLeave:(IdName*)member {
  [self add:"leave:" + Text(member)];
}

- (void)onMemberOpen:(IdName*)member result:(int)result {
  [self add:"open:" + Text(member) + ":" + std::to_string(result)];
}

- (void)onMemberClose:(IdName*)member result:(int)result {
  [self add:"close:" + Text(member) + ":" + std::to_string(result)];
}

- (void)onMemberSwitch:(IdName*)member result:(int)result {
  [self add:"switch:" + Text(member) + ":" + std::to_string(result)];
}

- (void)onRoomClose:(int)room {
  [self add:"roomclose:" + std::to_string(room)];
}

- (void)onLogin:(int)room myinfo:(IdName*)me {
  record_->my_id = [me.id UTF8String];
  [self add:"login:" + std::to_string(room) + ":" + Text(me)];
}

- (void)onMemberStats:(IdName*)member stat:(MemStats*)stats {
  char figures[96];
  snprintf(figures, sizeof(figures), "%d/%d/%g/%g", stats.volIn, stats.volOut, stats.send,
           stats.recv);
  record_->recv_rates.push_back(stats.recv);
  record_->send_rates.push_back(stats.send);
  [self add:"stats:" + Text(member) + ":" + figures];
}

- (void)onDisconnected:(int)reason {
  [self add:"disconnected:" + std::to_string(reason)];
}

- (std::vector<std::string>)events {
  return record_->events;
}

- (std::vector<std::string>)events:(const std::string&)kind {
  std::vector<std::string> out;
  for (const std::string& e : record_->events) {
    if (e.compare(0, kind.size() + 1, kind + ":") == 0)
      out.push_back(e);
  }
  return out;
}

- (const DelegateRecord&)record {
  return *record_;
}

- (BOOL)allOnMainThread {
  return record_->all_on_main;
}

@end
