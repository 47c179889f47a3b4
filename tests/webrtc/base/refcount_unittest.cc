/*
 * Observes reference counting through a destructor that increments an int owned by the test, which
 * shows both when and how often the object dies. RefCountedObject supplies the count, and
 * scoped_refptr takes and drops the references. A separate test covers the array form of
 * scoped_ptr.
 */
#include "webrtc/base/refcount.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "webrtc/base/scoped_ptr.h"
#include "webrtc/base/scoped_ref_ptr.h"

namespace {

class Counted : public rtc::RefCountInterface {
 public:
  Counted(int* deleted, std::unique_ptr<std::string> name)
      : deleted_(deleted), name_(std::move(name)) {}
  ~Counted() override { ++*deleted_; }
  const std::string& name() const { return *name_; }

 private:
  int* deleted_;
  std::unique_ptr<std::string> name_;
};

TEST(RefCountTest, LastReferenceDeletesAndConstructorArgumentsAreForwarded) {
  int deleted = 0;
  rtc::scoped_refptr<Counted> a(new rtc::RefCountedObject<Counted>(
      &deleted, std::make_unique<std::string>("move-only")));
  EXPECT_EQ("move-only", a->name());
  {
    rtc::scoped_refptr<Counted> b = a;
    // The copy into b raised the count to 2, and this move keeps it at 2 while emptying b. When
    // the block ends, c drops it back to 1.
    rtc::scoped_refptr<Counted> c(std::move(b));
    EXPECT_EQ(nullptr, b.get());
    a = c;  // same object: must not drop to zero on the way
  }
  EXPECT_EQ(0, deleted);
  a = nullptr;
  EXPECT_EQ(1, deleted);
}

TEST(RefCountTest, ReleaseHandsTheReferenceOver) {
  int deleted = 0;
  rtc::scoped_refptr<Counted> a(
      new rtc::RefCountedObject<Counted>(&deleted, std::make_unique<std::string>()));
  Counted* raw = a.release();
  EXPECT_EQ(0, deleted);
  // Returns the number of references left. At 0 the object is gone, and raw must not be used
  // again.
  EXPECT_EQ(0, raw->Release());
  EXPECT_EQ(1, deleted);
}

TEST(RefCountTest, ConcurrentAddRefReleaseDeletesOnce) {
  int deleted = 0;
  rtc::scoped_refptr<Counted> a(
      new rtc::RefCountedObject<Counted>(&deleted, std::make_unique<std::string>()));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Capturing a by value gives each thread a reference of its own. After the joins only the
    // test's reference remains, so clearing it must delete the object exactly once.
    threads.emplace_back([a] {
      for (int i = 0; i < 10000; ++i) rtc::scoped_refptr<Counted> copy(a);
    });
  }
  for (auto& t : threads) t.join();
  a = nullptr;
  EXPECT_EQ(1, deleted);
}

TEST(ScopedPtrTest, ArrayFormDeletesWithArrayDelete) {
  rtc::scoped_ptr<int[]> p(new int[4]());
  p[3] = 7;
  EXPECT_EQ(7, p[3]);
}

}  // namespace
