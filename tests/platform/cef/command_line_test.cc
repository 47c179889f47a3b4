/*
 * Checks how an argument vector splits into a program, switches and plain arguments, and that the
 * parsed line can be written out as a vector again. Both tests go through one helper, which
 * creates an empty line and fills it from the vector.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cef/cef_command_line.h"

namespace {

CefRefPtr<CefCommandLine> Parse(std::vector<const char*> argv) {
  CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
  line->InitFromArgv(static_cast<int>(argv.size()), argv.data());
  return line;
}

TEST(CommandLine, SwitchesValuesAndArguments) {
  // "--lang" comes twice and the later value, "en", wins. The bare "--" ends the switches: it is
  // dropped itself, and "--not-a-switch" after it counts as an argument despite its dashes.
  CefRefPtr<CefCommandLine> line =
      Parse({"/x/ostrel Helper", "--type=renderer", "--flag", "page", "--lang=de", "--lang=en", "--", "--not-a-switch"});
  EXPECT_EQ(line->GetProgram().ToString(), "/x/ostrel Helper");
  EXPECT_EQ(line->GetSwitchValue("type").ToString(), "renderer");
  EXPECT_TRUE(line->HasSwitch("flag"));
  EXPECT_EQ(line->GetSwitchValue("flag").ToString(), "");
  EXPECT_EQ(line->GetSwitchValue("lang").ToString(), "en");
  EXPECT_FALSE(line->HasSwitch("not-a-switch"));
  EXPECT_FALSE(line->HasSwitch("missing"));
  std::vector<CefString> args;
  line->GetArguments(args);
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0].ToString(), "page");
  EXPECT_EQ(args[1].ToString(), "--not-a-switch");
  // What GetArgv gives parses back to the same line.
  std::vector<std::string> argv = line->GetArgv();
  std::vector<const char*> again;
  for (const auto& a : argv) again.push_back(a.c_str());
  EXPECT_EQ(Parse(again)->GetArgv(), argv);
}

TEST(CommandLine, EmptyArgvIsAnEmptyLine) {
  CefRefPtr<CefCommandLine> line = Parse({});
  EXPECT_EQ(line->GetProgram().ToString(), "");
  EXPECT_FALSE(line->HasSwitches());
  EXPECT_FALSE(line->HasArguments());
}

}  // namespace
