/*
 * Tests signals and slots by letting receivers record what they were called with, then comparing
 * the records after connects, disconnects and destruction. The typed tests repeat each scenario
 * for three threading policies, and signal and receiver use the same one. Both sides know about
 * each other, so whichever is destroyed first has to remove itself from the other. The final test
 * connects short-lived receivers on one thread while another emits.
 */
#include "webrtc/base/sigslot.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace {

template <class mt_policy>
class Receiver : public sigslot::has_slots<mt_policy> {
 public:
  void OnInt(int v) { seen.push_back(v); }
  // Folds both arguments into one number, so (1, "ab") is recorded as 1 + 2 = 3.
  void OnPair(int a, const std::string& b) { seen.push_back(a + static_cast<int>(b.size())); }
  std::vector<int> seen;
};

template <class T>
class SigslotTest : public ::testing::Test {};
using Policies = ::testing::Types<sigslot::single_threaded, sigslot::multi_threaded_local,
                                  sigslot::multi_threaded_global>;
TYPED_TEST_SUITE(SigslotTest, Policies);

TYPED_TEST(SigslotTest, EmitReachesEveryConnectedSlotUntilDisconnected) {
  sigslot::signal1<int, TypeParam> sig;
  Receiver<TypeParam> a, b;
  sig.connect(&a, &Receiver<TypeParam>::OnInt);
  sig.connect(&b, &Receiver<TypeParam>::OnInt);
  sig(1);
  sig.disconnect(&a);
  // a is already disconnected, so only b sees the 2; after disconnect_all nobody sees the 3.
  sig.emit(2);
  sig.disconnect_all();
  sig(3);
  EXPECT_EQ(std::vector<int>({1}), a.seen);
  EXPECT_EQ(std::vector<int>({1, 2}), b.seen);
  EXPECT_TRUE(sig.is_empty());
}

TYPED_TEST(SigslotTest, DestroyedSlotObjectDisconnectsItself) {
  sigslot::signal2<int, const std::string&, TypeParam> sig;
  auto gone = std::make_unique<Receiver<TypeParam>>();
  Receiver<TypeParam> stays;
  sig.connect(gone.get(), &Receiver<TypeParam>::OnPair);
  sig.connect(&stays, &Receiver<TypeParam>::OnPair);
  gone.reset();
  sig(1, "ab");  // would touch freed memory if the slot were still connected
  EXPECT_EQ(std::vector<int>({3}), stays.seen);
}

TYPED_TEST(SigslotTest, DestroyedSignalDisconnectsFromItsSlots) {
  Receiver<TypeParam> r;
  {
    sigslot::signal1<int, TypeParam> sig;
    sig.connect(&r, &Receiver<TypeParam>::OnInt);
  }
  // The receiver's destructor must not reach back into the dead signal (ASan catches it).
}

// A slot that disconnects itself, another slot, or deletes another receiver while emitting.
template <class mt_policy>
class Meddler : public sigslot::has_slots<mt_policy> {
 public:
  void OnInt(int v) {
    ++calls;
    if (sig) sig->disconnect(this);
    // Setting victim requires sig to be set as well, since only victim is tested here.
    if (victim) sig->disconnect(victim);
    // Destroys a receiver that is still connected, so its destructor changes the slot list in the
    // middle of the emit. On later calls this does nothing.
    doomed.reset();
    (void)v;
  }
  sigslot::signal1<int, mt_policy>* sig = nullptr;
  Receiver<mt_policy>* victim = nullptr;
  std::unique_ptr<Receiver<mt_policy>> doomed;
  int calls = 0;
};

TYPED_TEST(SigslotTest, DisconnectingDuringEmitIsSafe) {
  sigslot::signal1<int, TypeParam> sig;
  Meddler<TypeParam> m;
  Receiver<TypeParam> victim, after;
  m.sig = &sig;
  m.victim = &victim;
  m.doomed = std::make_unique<Receiver<TypeParam>>();
  // Connection order matters: m runs first, so the victim and the doomed receiver are removed
  // before their turn in the same emit.
  sig.connect(&m, &Meddler<TypeParam>::OnInt);
  sig.connect(&victim, &Receiver<TypeParam>::OnInt);
  sig.connect(m.doomed.get(), &Receiver<TypeParam>::OnInt);
  sig.connect(&after, &Receiver<TypeParam>::OnInt);
  sig(7);
  sig(8);
  // m removed itself while handling 7, so 8 no longer reaches it, while the receiver after the
  // removed ones gets both values.
  EXPECT_EQ(1, m.calls);
  EXPECT_TRUE(victim.seen.empty());
  EXPECT_EQ(std::vector<int>({7, 8}), after.seen);
}

class Base : public sigslot::has_slots<> {
 public:
  void OnNone() { ++count; }
  int count = 0;
};
class Derived : public Base {};

TEST(SigslotTest, SlotDeclaredInBaseClassConnectsThroughDerivedPointer) {
  sigslot::signal0<> sig;
  Derived d;
  // The member pointer has type Base::*, although the object is a Derived, so connect has to
  // accept the two different classes together.
  sig.connect(&d, &Base::OnNone);
  sig();
  EXPECT_EQ(1, d.count);
}

// Disconnects before its own members go, as a slot object used across threads must.
class Transient : public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  ~Transient() override { disconnect_all(); }
  void OnInt(int v) { last = v; }
  int last = -1;
};

TEST(SigslotTest, SlotObjectDestroyedOnAnotherThreadWhileEmitting) {
  sigslot::signal1<int> sig;
  Receiver<sigslot::multi_threaded_local> keep;
  sig.connect(&keep, &Receiver<sigslot::multi_threaded_local>::OnInt);
  std::thread t([&] {
    for (int i = 0; i < 200; ++i) {
      Transient r;
      sig.connect(&r, &Transient::OnInt);
    }
  });
  // Only this thread emits, so the long-lived receiver must see each of the 200 values once,
  // however many short-lived receivers come and go meanwhile. How many of those get a call depends
  // on timing and is not checked.
  for (int i = 0; i < 200; ++i) sig(i);
  t.join();
  EXPECT_EQ(200u, keep.seen.size());
}

}  // namespace
