#ifndef TESTS_ZELVO_CEF_HELPER_TEST_SUPPORT_H_
#define TESTS_ZELVO_CEF_HELPER_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <string>

#include "platform/cef/renderer_process.h"
#include "tests/platform/cef/list_describe.h"

// Runs the real helper executable as a renderer with one browser (id 1) whose main frame (0)
// holds the test page.
class HelperTest : public ::testing::Test {
 protected:
  static constexpr int kBrowser = 1;

  void SetUp() override {
    ASSERT_TRUE(renderer_.Launch(OSTREL_HELPER_PATH));
    ASSERT_TRUE(renderer_.CreateBrowser(kBrowser));
    LoadPage(kBrowser, 0);
  }
  void TearDown() override { EXPECT_EQ(renderer_.Quit(), 0); }

  void LoadPage(int browser, int frame) {
    std::string error;
    ASSERT_TRUE(renderer_.LoadFile(browser, frame, PELORIN_SOURCE_DIR "/tests/zelvo_cef/pages/bridge.js", &error))
        << error;
  }
  // Value of code in the page, as text; the call must not throw.
  std::string Js(const std::string& code, int frame = 0, int browser = kBrowser) {
    std::string result;
    EXPECT_TRUE(renderer_.Eval(browser, frame, code, &result)) << code << " threw " << result;
    return result;
  }
  // Text of what code throws.
  std::string JsThrows(const std::string& code) {
    std::string result;
    EXPECT_FALSE(renderer_.Eval(kBrowser, 0, code, &result)) << code << " returned " << result;
    return result.substr(0, result.find(" ("));
  }
  // The next message from the renderer as name and arguments, "<none>" when nothing came.
  std::string NextMessage(int timeout_ms = 10000, int* browser_id = nullptr) {
    CefRendererProcess::Message m;
    if (!renderer_.WaitForMessage(timeout_ms, &m)) return "<none>";
    if (browser_id) *browser_id = m.browser_id;
    return m.message->GetName().ToString() + " " + DescribeList(*m.message->GetArgumentList());
  }
  void Reply(int id, int code, const std::string& result, int browser = kBrowser) {
    CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create("ZVInvoke");
    reply->GetArgumentList()->SetInt(0, id);
    reply->GetArgumentList()->SetInt(1, code);
    reply->GetArgumentList()->SetString(2, result);
    ASSERT_TRUE(renderer_.SendProcessMessage(browser, reply));
  }

  CefRendererProcess renderer_;
};

#endif  // TESTS_ZELVO_CEF_HELPER_TEST_SUPPORT_H_
