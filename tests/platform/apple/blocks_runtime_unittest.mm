// The blocks runtime retains what a block captured when the block is copied, and releases it
// with the last copy; its definitions win over gnustep-base's in a host linked like this one.
#import <Foundation/Foundation.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "objc/blocks_runtime.h"

// Counts its deallocations.
@interface DeallocCounter : NSObject {
  int* deallocs_;
}
- (instancetype)initWithCounter:(int*)deallocs;
@end

@implementation DeallocCounter
- (instancetype)initWithCounter:(int*)deallocs {
  self = [super init];
  if (self)
    deallocs_ = deallocs;
  return self;
}
- (void)dealloc {
  ++*deallocs_;
  [super dealloc];
}
@end

namespace {

typedef int (^IntBlock)(void);

TEST(BlocksRuntime, OursIsTheDefinitionInUse) {
  Dl_info info;
  ASSERT_NE(0, dladdr(reinterpret_cast<void*>(&_Block_copy), &info));
  EXPECT_NE(std::string::npos, std::string(info.dli_fname).find("libpelorin-objc"))
      << info.dli_fname;
}

TEST(BlocksRuntime, CopyRetainsCapturedObjectsAndLastReleaseDropsThem) {
  int deallocs = 0;
  @autoreleasepool {
    DeallocCounter* object = [[DeallocCounter alloc] initWithCounter:&deallocs];
    IntBlock stack = ^{
      return static_cast<int>([object retainCount]);
    };
    EXPECT_EQ(1u, [object retainCount]);
    IntBlock copy = Block_copy(stack);
    EXPECT_EQ(2u, [object retainCount]);
    // A second copy of a heap block is the same block with one more reference.
    IntBlock again = Block_copy(copy);
    EXPECT_EQ(copy, again);
    EXPECT_EQ(2u, [object retainCount]);
    [object release];
    EXPECT_EQ(0, deallocs) << "the copy keeps the object alive";
    EXPECT_EQ(1, copy());
    Block_release(again);
    EXPECT_EQ(0, deallocs);
    Block_release(copy);
    EXPECT_EQ(1, deallocs);
  }
}

TEST(BlocksRuntime, NestedBlocksAreCopiedWithTheirCaptures) {
  int deallocs = 0;
  IntBlock outer;
  @autoreleasepool {
    DeallocCounter* object = [[DeallocCounter alloc] initWithCounter:&deallocs];
    IntBlock inner = ^{
      return static_cast<int>([object retainCount]) * 10;
    };
    IntBlock stack = ^{
      return inner() + 1;
    };
    outer = Block_copy(stack);
    [object release];
  }
  EXPECT_EQ(0, deallocs);
  EXPECT_EQ(11, outer());
  Block_release(outer);
  EXPECT_EQ(1, deallocs);
}

TEST(BlocksRuntime, ByrefVariablesMoveToTheHeapAndAreShared) {
  __block int counter = 5;
  __block std::string text("a");
  IntBlock stack = ^{
    text += "b";
    return ++counter;
  };
  IntBlock copy = Block_copy(stack);
  EXPECT_EQ(6, copy());
  // The stack frame now reads the heap variable.
  EXPECT_EQ(6, counter);
  counter = 10;
  EXPECT_EQ(11, stack());
  IntBlock second = Block_copy(stack);
  EXPECT_EQ(12, second());
  EXPECT_EQ("abbb", text);
  Block_release(copy);
  Block_release(second);
  EXPECT_EQ(12, counter);
}

TEST(BlocksRuntime, ByrefObjectsAreNotRetained) {
  int deallocs = 0;
  __block DeallocCounter* object = [[DeallocCounter alloc] initWithCounter:&deallocs];
  IntBlock copy = Block_copy(^{
    return static_cast<int>([object retainCount]);
  });
  EXPECT_EQ(1, copy());
  Block_release(copy);
  EXPECT_EQ(0, deallocs);
  [object release];
  EXPECT_EQ(1, deallocs);
}

TEST(BlocksRuntime, CapturedCppObjectsAreCopiedAndDestroyed) {
  std::shared_ptr<int> shared = std::make_shared<int>(7);
  IntBlock copy;
  {
    std::shared_ptr<int> local = shared;
    IntBlock stack = ^{
      return *local;
    };
    copy = Block_copy(stack);
  }
  EXPECT_EQ(2, shared.use_count()) << "the heap block holds its own copy";
  EXPECT_EQ(7, copy());
  Block_release(copy);
  EXPECT_EQ(1, shared.use_count());
}

TEST(BlocksRuntime, GlobalAndNullBlocks) {
  static IntBlock global = ^{
    return 3;
  };
  EXPECT_EQ(global, Block_copy(global));
  Block_release(global);
  EXPECT_EQ(3, global());
  EXPECT_EQ(nullptr, _Block_copy(nullptr));
  _Block_release(nullptr);
}

}  // namespace
