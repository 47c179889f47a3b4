// A host program built only from the installed package: joins a room, leaves the gateway and
// prints what the room observer was told.
//
// Usage: consumer_host GATEWAY_URL ROOM NAME
// Exit code 0 when the join and the disconnect both arrived, 1 otherwise, 2 for bad arguments.

#include <condition_variable>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "webrtc/base/thread.h"
#include "zelvo_rtc/janus_device_api.h"
#include "zelvo_rtc/janus_room_api.h"

namespace {

// Filled on "ZVSignal", read by the main thread.
struct Outcome {
  std::mutex lock;
  std::condition_variable changed;
  bool joined = false;
  bool disconnected = false;
  int reason = 0;
};

class Observer : public zelvo_rtc::IRoomObserver {
 public:
  explicit Observer(Outcome* outcome) : outcome_(outcome) {}
  void OnMemberEnter(const zelvo_rtc::IdName& member) override {
    std::printf("member: %s %s\n", member.id, member.name);
  }
  void OnMemberLeave(const zelvo_rtc::IdName&) override {}
  void OnMemberOpen(const zelvo_rtc::IdName&, int) override {}
  void OnMemberClose(const zelvo_rtc::IdName&, int) override {}
  void OnMemberSwitch(const zelvo_rtc::IdName&, int) override {}
  void OnRoomClose(int room) override { std::printf("room closed: %d\n", room); }
  void OnJoinRoom(int room, const zelvo_rtc::IdName& me) override {
    std::printf("joined: room %d as %s (%s)\n", room, me.name, me.id);
    Set([this] { outcome_->joined = true; });
  }
  void OnGotStats(const zelvo_rtc::IdName&, const zelvo_rtc::MemberStats&) override {}
  void OnDisconnect(int reason) override {
    std::printf("disconnect: reason %d\n", reason);
    Set([this, reason] {
      outcome_->disconnected = true;
      outcome_->reason = reason;
    });
  }

 private:
  template <typename F>
  void Set(const F& change) {
    std::lock_guard<std::mutex> hold(outcome_->lock);
    change();
    outcome_->changed.notify_all();
  }
  Outcome* outcome_;
};

bool WaitFor(Outcome* outcome, bool Outcome::*flag) {
  std::unique_lock<std::mutex> hold(outcome->lock);
  return outcome->changed.wait_for(hold, std::chrono::seconds(15), [&] { return outcome->*flag; });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s GATEWAY_URL ROOM NAME\n", argv[0]);
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  rtc::ThreadManager::Instance()->WrapCurrentThread();
  zelvo_rtc::JanusDevice::Instance();

  Outcome outcome;
  std::unique_ptr<zelvo_rtc::RoomService> room(
      new zelvo_rtc::RoomService(argv[3], std::atoi(argv[2]), true, ""));
  room->SetRoomObserver(new Observer(&outcome));  // the room owns it
  bool ok = zelvo_rtc::RoomService::Connect(argv[1]) && WaitFor(&outcome, &Outcome::joined);
  if (ok) {
    zelvo_rtc::RoomService::Disconnect();
    ok = WaitFor(&outcome, &Outcome::disconnected);
  }
  room->Close();
  room.reset();
  zelvo_rtc::RoomService::Destroy(10);
  std::printf("%s\n", ok ? "consumer host passed" : "consumer host FAILED");
  return ok ? 0 : 1;
}
