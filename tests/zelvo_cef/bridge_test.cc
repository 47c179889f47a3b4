// The JavaScript bridge, run in the real helper process against a test browser end.
#include <climits>
#include <vector>

#include "tests/zelvo_cef/helper_test_support.h"
#include "zelvo_cef/cef_app.h"

namespace {

using BridgeTest = HelperTest;

// The message holds the request id, then a list of the function name followed by the arguments.
// The same id is the return value in the page, which is how a later reply finds its request. The
// fixture launches a new helper for each test, so counting starts at 1.
TEST_F(BridgeTest, FirstInvokeOfAProcessIsIdOneAndKeepsUnconvertedElementsAsNull) {
  EXPECT_EQ(Js("ZVInvoke({name: 'f', args: [1, 'a', [true, null]]})"), "1");
  EXPECT_EQ(NextMessage(), "ZVInvoke [1,[\"f\",1,\"a\",[true,null]]]");
  // The null element of the nested array stays a null entry, so the nested list has two entries.
}

// Conversion keeps positions: null, undefined, plain objects, functions and empty arrays all leave
// a null in their slot. Dates become whole seconds cut towards zero, so 1500 ms gives 1 and -2500
// ms gives -2. 2147483648 is one above the int range and travels as a double, while -2147483648
// still fits.
TEST_F(BridgeTest, InvokeConvertsEveryValueKindInPlace) {
  Js("ZVInvoke({name: 'all', args: [true, false, new Date(1500), new Date(-2500), 7, -2147483648, 2147483648,"
     " 1.5, -0.5, 'h\\u00e9llo \\u4e16\\u754c \\u2713', '', [], [[1, [2]], []], null, undefined, {a: 1},"
     " function() {}]})");
  // A trailing d marks a double in the described list, which tells 1d from the int 1. Text is
  // expected as UTF-8 bytes.
  EXPECT_EQ(NextMessage(),
            "ZVInvoke [1,[\"all\",true,false,1d,-2d,7,-2147483648,2147483648d,1.5d,-0.5d,"
            "\"h\xC3\xA9llo \xE4\xB8\x96\xE7\x95\x8C \xE2\x9C\x93\",\"\",null,[[1,[2]],null],"
            "null,null,null,null]]");
}

// This differs from leaving args out or giving it another type; those calls throw and send
// nothing, as WrongCallsThrowAndUseUpNoId shows.
TEST_F(BridgeTest, InvokeWithoutArgsMemberValueCountsAsEmptyList) {
  // A getter that throws yields no value at all: the request goes out with the name only.
  Js("var r = {name: 'g'}; Object.defineProperty(r, 'args', {get: function() { throw 1; }}); ZVInvoke(r)");
  EXPECT_EQ(NextMessage(), "ZVInvoke [1,[\"g\"]]");
}

// Unlike ZVInvoke, ZVCall moves later values up over arguments it cannot convert and pads the end
// with nulls, so the length still matches the call. In the third case seven arguments follow the
// name; true, 2.5, 'x' and [3, []] convert, and three nulls close the list. An empty array counts
// as converted and keeps its place as null. A date without a valid time becomes 0.
TEST_F(BridgeTest, CallCompactsUnconvertibleArgumentsToTheEnd) {
  struct Case {
    const char* call;
    const char* list;
  } cases[] = {
      {"ZVCall('f', function() {}, 2)", "[\"f\",2,null]"},
      {"ZVCall('f', 2, function() {})", "[\"f\",2,null]"},
      {"ZVCall('f', true, null, 2.5, {}, 'x', undefined, [3, []])",
       "[\"f\",true,2.5d,\"x\",[3,null],null,null,null]"},
      {"ZVCall('f', [], 1)", "[\"f\",null,1]"},
      {"ZVCall('f', new Date(1500), new Date(NaN))", "[\"f\",1d,0d]"},
  };
  int id = 0;
  for (const Case& c : cases) {
    // The cases share one process, so the expected id simply counts up with them.
    EXPECT_EQ(Js(c.call), std::to_string(++id)) << c.call;
    EXPECT_EQ(NextMessage(), "ZVInvoke [" + std::to_string(id) + "," + c.list + "]") << c.call;
  }
}

// Without a limit, converting an array that holds itself would not end. The limit cuts the value
// off with a null and the call still succeeds.
TEST_F(BridgeTest, ArrayContainingItselfIsCutAtAFixedDepth) {
  EXPECT_EQ(Js("var a = [1]; a.push(a); ZVCall('f', a)"), "1");
  std::string nested = "null";
  // Builds the expected value from the inside out: [1,null], then [1,[1,null]], up to 32 lists
  // around one null.
  for (int i = 0; i < 32; ++i) nested = "[1," + nested + "]";
  EXPECT_EQ(NextMessage(), "ZVInvoke [1,[\"f\"," + nested + "]]");
}

// Code 0 calls onSuccess with the text alone, and other codes call onFailure with code and text.
// Without onSuccess, a 0 falls back to onFailure; without onFailure, an error is dropped. ZVCall
// takes a function as callback when it is the last argument and passes it the code in either case;
// a function in the middle is just an unconvertible argument.
TEST_F(BridgeTest, RepliesReachTheRightCallbacks) {
  struct Case {
    const char* call;
    int code;
    const char* log;
  } cases[] = {
      {"ZVInvoke({name: 'f', args: [], onSuccess: record('ok'), onFailure: record('fail')})", 0, "ok(\"r\")"},
      {"ZVInvoke({name: 'f', args: [], onSuccess: record('ok'), onFailure: record('fail')})", 3, "fail(3,\"r\")"},
      {"ZVInvoke({name: 'f', args: [], onFailure: record('fail')})", 0, "fail(0,\"r\")"},
      {"ZVInvoke({name: 'f', args: [], onSuccess: record('ok')})", -5, ""},
      {"ZVCall('f', 2, record('cb'))", 7, "cb(7,\"r\")"},
      {"ZVCall('f', 2, record('cb'))", 0, "cb(0,\"r\")"},
      {"ZVCall('f', record('cb'), 2)", 0, ""},
  };
  for (const Case& c : cases) {
    int id = std::stoi(Js(c.call));
    // Takes the request off the queue so that it is not left for a later case.
    NextMessage();
    Reply(id, c.code, "r");
    // Evaluating after the reply gives the renderer the chance to run the callback first. The log
    // has to be emptied by this read, or the check after the second reply would see the old entry.
    EXPECT_EQ(Js("takeLog()"), c.log) << c.call << " code " << c.code;
    // One reply ends a request: a second one reaches nothing.
    Reply(id, c.code, "again");
    EXPECT_EQ(Js("takeLog()"), "") << c.call;
  }
}

TEST_F(BridgeTest, ReplyKeepsItsTextExactlyAndIgnoresUnknownIds) {
  int id = std::stoi(Js("ZVInvoke({name: 'f', args: [], onSuccess: record('ok')})"));
  NextMessage();
  // A reply with an unknown id must neither fail nor use up the request that is really waiting.
  Reply(id + 100, 0, "stray");
  Reply(id, 0, "{\"a\":\"\xC3\xBC\"}");
  // The result stays a string even when it looks like JSON; parsing is left to the page. The added
  // backslashes come from the log quoting its arguments.
  EXPECT_EQ(Js("takeLog()"), "ok(\"{\\\"a\\\":\\\"\xC3\xBC\\\"}\")");
}

// Arguments are checked in full before an id is taken or a message sent. A wrong count or a wrong
// type in the leading arguments gives the general error, while a bad member of the request object
// is named in the text.
TEST_F(BridgeTest, WrongCallsThrowAndUseUpNoId) {
  struct Case {
    const char* call;
    const char* error;
  } cases[] = {
      {"ZVInvoke()", "Error: not implement function"},
      {"ZVInvoke('f')", "Error: not implement function"},
      {"ZVInvoke({name: 'f', args: []}, 1)", "Error: not implement function"},
      {"ZVInvoke({name: 'f'})", "Error: Invalid arguments; object member args must have type array"},
      {"ZVInvoke({name: 'f', args: 5})", "Error: Invalid arguments; object member args must have type array"},
      {"ZVInvoke({args: []})", "Error: Invalid arguments; object member name is required and must have type string"},
      {"ZVInvoke({name: 5, args: []})",
       "Error: Invalid arguments; object member name is required and must have type string"},
      {"ZVInvoke({name: 'f', args: [], onSuccess: 5})",
       "Error: Invalid arguments; object member 'onSuccess' must have type function"},
      {"ZVInvoke({name: 'f', args: [], onSuccess: record('x'), onFailure: 'no'})",
       "Error: Invalid arguments; object member 'onFailure' must have type function"},
      {"ZVCall('f')", "Error: not implement function"},
      {"ZVCall(1, 2)", "Error: not implement function"},
      {"ZVRegisterCallback('e')", "Error: not implement function"},
      {"ZVRegisterCallback('e', 1)", "Error: not implement function"},
      {"ZVRegisterCallback(1, function() {})", "Error: not implement function"},
      {"ZVRegisterCallback('e', function() {}, 3)", "Error: not implement function"},
  };
  for (const Case& c : cases) EXPECT_EQ(JsThrows(c.call), c.error) << c.call;
  // An empty queue shows that the failed calls sent nothing, and the id 1 below shows that they
  // did not advance the counter.
  EXPECT_EQ(renderer_.pending_messages(), 0u);
  EXPECT_EQ(Js("ZVCall('f', 1)"), "1");
  EXPECT_EQ(NextMessage(), "ZVInvoke [1,[\"f\",1]]");
}

TEST_F(BridgeTest, IdsAreSharedByInvokeAndCall) {
  // Array elements are evaluated left to right, so the joined text also gives the order in which
  // ids were handed out.
  EXPECT_EQ(Js("[ZVInvoke({name: 'a', args: []}), ZVCall('b', 1), ZVInvoke({name: 'c', args: []})].join()"),
            "1,2,3");
}

TEST_F(BridgeTest, WindowFunctionsAreReadOnlyInEveryFrame) {
  // Adds a second frame, whose window needs its own set of functions.
  LoadPage(kBrowser, 1);
  for (int frame : {0, 1}) {
    // Outside strict mode, assigning to a read-only property is silently ignored, so the types
    // must still be function afterwards. Strict code gets a TypeError for the same assignment,
    // which the next check covers.
    EXPECT_EQ(Js("ZVInvoke = 1; ZVCall = 2; ZVRegisterCallback = 3;"
                 "[typeof ZVInvoke, typeof ZVCall, typeof ZVRegisterCallback].join()",
                 frame),
              "function,function,function");
    EXPECT_EQ(Js("(function() { 'use strict'; try { window.ZVCall = 1; } catch (e) { return e.name; } })()", frame),
              "TypeError");
  }
  EXPECT_EQ(Js("ZVInvoke.name"), "ZVInvoke");
}

// In this direction the message name picks the registered function, and the list entries become
// its separate parameters. Empty lists, nulls, binaries and dictionaries all arrive as null, so
// the nine entries stay nine parameters in their places.
TEST_F(BridgeTest, PushedMessagesReachTheRegisteredFunctionWithConvertedArguments) {
  Js("ZVRegisterCallback('evt', record('evt'))");
  CefRefPtr<CefProcessMessage> push = CefProcessMessage::Create("evt");
  CefRefPtr<CefListValue> args = push->GetArgumentList();
  args->SetBool(0, true);
  args->SetInt(1, -3);
  args->SetDouble(2, 2.5);
  args->SetString(3, "gr\xC3\xBC\xC3\x9F");
  CefRefPtr<CefListValue> nested = CefListValue::Create();
  nested->SetInt(0, 1);
  // An empty list inside another list is treated like one at the top level, which gives [1,null].
  nested->SetList(1, CefListValue::Create());
  args->SetList(4, nested);
  args->SetList(5, CefListValue::Create());
  args->SetNull(6);
  const char bytes[] = "xyz";
  args->SetBinary(7, CefBinaryValue::Create(bytes, 3));
  CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
  dict->SetInt("k", 1);
  args->SetDictionary(8, dict);
  ASSERT_TRUE(renderer_.SendProcessMessage(kBrowser, push));
  EXPECT_EQ(Js("takeLog()"), "evt(true,-3,2.5,\"gr\xC3\xBC\xC3\x9F\",[1,null],null,null,null,null)");

  // Messages of other names, and of other browsers, reach nothing.
  ASSERT_TRUE(renderer_.CreateBrowser(2));
  // Registrations belong to the browser whose page made them; browser 2 registered nothing.
  ASSERT_TRUE(renderer_.SendProcessMessage(2, push));
  ASSERT_TRUE(renderer_.SendProcessMessage(kBrowser, CefProcessMessage::Create("other")));
  EXPECT_EQ(Js("takeLog()"), "");
}

// Registering a taken name again is no error, but the new function is ignored.
TEST_F(BridgeTest, FirstRegistrationOfANameStays) {
  EXPECT_EQ(Js("typeof ZVRegisterCallback('evt', record('first'))"), "undefined");
  Js("ZVRegisterCallback('evt', record('second'))");
  ASSERT_TRUE(renderer_.SendProcessMessage(kBrowser, CefProcessMessage::Create("evt")));
  EXPECT_EQ(Js("takeLog()"), "first()");
}

// Replies travel as messages named ZVInvoke, so a function registered under that name receives the
// raw id, code and text. The request's own callback runs before it.
TEST_F(BridgeTest, CallbackRegisteredAsZVInvokeAlsoSeesReplies) {
  Js("ZVRegisterCallback('ZVInvoke', record('raw'))");
  int id = std::stoi(Js("ZVCall('f', 1, record('cb'))"));
  NextMessage();
  Reply(id, 4, "x");
  EXPECT_EQ(Js("takeLog()"), "cb(4,\"x\") raw(" + std::to_string(id) + ",4,\"x\")");
}

// Covers both an Error object and a plain string thrown from page code, once in a pushed-message
// callback and once in a reply callback. Later messages and requests must still get through.
TEST_F(BridgeTest, ThrowingPageCallbacksDoNotBreakTheBridge) {
  Js("ZVRegisterCallback('boom', function() { throw new Error('page fault'); });"
     "ZVRegisterCallback('evt', record('evt'))");
  int id = std::stoi(Js("ZVInvoke({name: 'f', args: [], onSuccess: function() { throw 'bad'; }})"));
  NextMessage();
  Reply(id, 0, "r");
  ASSERT_TRUE(renderer_.SendProcessMessage(kBrowser, CefProcessMessage::Create("boom")));
  ASSERT_TRUE(renderer_.SendProcessMessage(kBrowser, CefProcessMessage::Create("evt")));
  EXPECT_EQ(Js("takeLog()"), "evt()");
  id = std::stoi(Js("ZVCall('g', 1, record('cb'))"));
  NextMessage();
  Reply(id, 0, "fine");
  EXPECT_EQ(Js("takeLog()"), "cb(0,\"fine\")");
}

TEST_F(BridgeTest, ReleasedContextDropsItsRequestsAndCallbacks) {
  int id = std::stoi(Js("ZVInvoke({name: 'f', args: [], onSuccess: record('old')});"));
  NextMessage();
  Js("ZVRegisterCallback('evt', record('old-evt'))");
  // Navigate: the frame gets a new page and context.
  LoadPage(kBrowser, 0);
  // The request was dropped together with the old page's context, so its reply finds no callback
  // to run.
  Reply(id, 0, "late");
  ASSERT_TRUE(renderer_.SendProcessMessage(kBrowser, CefProcessMessage::Create("evt")));
  EXPECT_EQ(Js("takeLog()"), "");
  // The name is free again for the new page.
  Js("ZVRegisterCallback('evt', record('new-evt'))");
  ASSERT_TRUE(renderer_.SendProcessMessage(kBrowser, CefProcessMessage::Create("evt")));
  EXPECT_EQ(Js("takeLog()"), "new-evt()");
  // Ids go on counting across pages.
  EXPECT_EQ(Js("ZVCall('f', 1)"), std::to_string(id + 1));
}

TEST_F(BridgeTest, RequestsOfOtherFramesSurviveAFrameRelease) {
  LoadPage(kBrowser, 1);
  int id = std::stoi(Js("ZVCall('f', 1, record('main'))", 0));
  NextMessage();
  int other = std::stoi(Js("ZVCall('f', 1, record('sub'))", 1));
  NextMessage();
  // Just the requests made in frame 1 go; the one from the main frame stays open and is answered
  // below.
  ASSERT_TRUE(renderer_.ReleaseFrame(kBrowser, 1));
  Reply(other, 0, "x");
  Reply(id, 0, "y");
  EXPECT_EQ(Js("takeLog()"), "main(0,\"y\")");
}

TEST_F(BridgeTest, RouterQueriesRoundTripThroughTheBrowserSide) {
  struct Echo : CefMessageRouterBrowserSide::Handler {
    // Answers inside the call itself and returns true to claim the query.
    bool OnQuery(int, int64_t, const CefString& request, bool, CefRefPtr<CefMessageRouterBrowserSide::Callback> cb) override {
      if (request.ToString() == "fail") {
        cb->Failure(5, "no such thing");
      } else {
        cb->Success("echo:" + request.ToString());
      }
      return true;
    }
  } echo;
  renderer_.router().AddHandler(&echo);
  Js("cefQuery({request: 'hi \\u00fc', onSuccess: record('ok'), onFailure: record('fail')});"
     "cefQuery({request: 'fail', onSuccess: record('ok'), onFailure: record('fail')})");
  // The replies come back as messages; a no-op eval lets the renderer take them first.
  Js("0");
  EXPECT_EQ(Js("takeLog()"), "ok(\"echo:hi \xC3\xBC\") fail(5,\"no such thing\")");
  // Query traffic is taken by the router and does not pile up among the messages that NextMessage
  // reads.
  EXPECT_EQ(renderer_.pending_messages(), 0u);
  EXPECT_EQ(JsThrows("cefQuery({})"),
            "Error: Invalid arguments; object member 'request' is required and must have type string");
  // Router and bridge ids are apart: the bridge still starts at 1.
  EXPECT_EQ(Js("ZVCall('f', 1)"), "1");
}

TEST_F(BridgeTest, PersistentRouterQueriesLastUntilCancelledOrReleased) {
  // Keeps the callbacks so that the test can answer long after OnQuery has returned, and notes the
  // cancelled ids in order.
  struct Holder : CefMessageRouterBrowserSide::Handler {
    bool OnQuery(int, int64_t, const CefString&, bool, CefRefPtr<CefMessageRouterBrowserSide::Callback> cb) override {
      callbacks.push_back(cb);
      return true;
    }
    void OnQueryCanceled(int, int64_t query_id) override { canceled.push_back(query_id); }
    std::vector<CefRefPtr<CefMessageRouterBrowserSide::Callback>> callbacks;
    std::vector<int64_t> canceled;
  } holder;
  renderer_.router().AddHandler(&holder);
  // The variable q stays in the page for the cancel calls further down, while the final expression
  // hands its value to the test.
  int64_t id = std::stoll(Js("var q = cefQuery({request: 'sub', persistent: true, onSuccess: record('s')}); q"));
  ASSERT_EQ(holder.callbacks.size(), 1u);
  holder.callbacks[0]->Success("a");
  holder.callbacks[0]->Success("b");
  EXPECT_EQ(Js("takeLog()"), "s(\"a\") s(\"b\")");
  // The first cancel removes the query, so the second finds nothing and returns false. The browser
  // side hears of it once.
  EXPECT_EQ(Js("[cefQueryCancel(q), cefQueryCancel(q)].join()"), "true,false");
  EXPECT_EQ(holder.canceled, std::vector<int64_t>{id});
  // The held callback can still be called after the cancel, but its answer must not reach the
  // page.
  holder.callbacks[0]->Success("after cancel");
  EXPECT_EQ(Js("takeLog()"), "");

  // A query still open when its page goes away is cancelled towards the browser side.
  int64_t open = std::stoll(Js("cefQuery({request: 'x', onSuccess: record('late')})"));
  LoadPage(kBrowser, 0);
  // Leaving the page reports the open query through the same OnQueryCanceled path as an explicit
  // cancel, after the earlier id.
  EXPECT_EQ(holder.canceled, (std::vector<int64_t>{id, open}));
  holder.callbacks[1]->Success("late");
  EXPECT_EQ(Js("log.length"), "0");
}

// The next id is the last one plus one, skipping ids that still wait for a reply. After INT_MAX it
// goes back to 1, which avoids signed overflow and keeps ids positive.
TEST(RequestIds, CounterWrapsToOneAndPassesPendingIds) {
  std::map<int, zelvo_cef::RequestInfo> pending;
  EXPECT_EQ(zelvo_cef::NextRequestId(0, pending), 1);
  EXPECT_EQ(zelvo_cef::NextRequestId(41, pending), 42);
  EXPECT_EQ(zelvo_cef::NextRequestId(INT_MAX, pending), 1);
  // Indexing the map inserts a default entry, which is enough here because the key alone marks an
  // id as taken.
  pending[1];
  pending[2];
  // Wrapping lands on 1, which is pending, as is 2, so 3 is the first free id.
  EXPECT_EQ(zelvo_cef::NextRequestId(INT_MAX, pending), 3);
  EXPECT_EQ(zelvo_cef::NextRequestId(0, pending), 3);
}

}  // namespace
