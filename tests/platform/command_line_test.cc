// The Windows C runtime's rules for splitting a command line, which the companion applies to the
// system's UTF-16 command line itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"

namespace sb0::platform {
namespace {

TEST(SplitWindowsCommandLine, FollowsTheRuntimesRules) {
  struct Case {
    const char* what;
    std::u16string line;
    std::vector<std::u16string> arguments;
  };
  const Case cases[] = {
      {"blanks and tabs separate, runs of them once", u"sb0  list\ta.sb0 ", {u"list", u"a.sb0"}},
      {"the program's name alone", u"sb0.exe", {}},
      {"a quoted name keeps its blanks and may hold a backslash before its quote",
       u"\"C:\\Program Files\\sb0.exe\\\" list",
       {u"list"}},
      {"quotes keep blanks in an argument, and may start inside it",
       u"sb0 \"my bank.sb0\" out\" dir\"",
       {u"my bank.sb0", u"out dir"}},
      {"backslashes not before a quote are literal",
       u"sb0 C:\\dir\\a.sb0 \\\\srv\\x",
       {u"C:\\dir\\a.sb0", u"\\\\srv\\x"}},
      {"2n backslashes before a quote give n, and the quote opens or closes",
       u"sb0 \"C:\\dir\\\\\" x",
       {u"C:\\dir\\", u"x"}},
      {"2n+1 backslashes before a quote give n and a literal quote",
       u"sb0 a\\\"b \\\\\\\"c",
       {u"a\"b", u"\\\"c"}},
      // The mistake the companion's hint is for: the closing quote is escaped, and the rest of
      // the line joins the argument.
      {"a backslash before a closing quote makes it literal",
       u"sb0 list \"C:\\My Banks\\\" x.sb0",
       {u"list", u"C:\\My Banks\" x.sb0"}},
      {"\"\" inside quotes is one literal quote", u"sb0 \"a\"\"b\" c", {u"a\"b", u"c"}},
      {"an empty quoted argument is an argument", u"sb0 \"\" x", {u"", u"x"}},
      {"characters outside any code page pass as they are",
       u"sb0 \u65E5\u672C\\\U0001F3B5.sb0",
       {u"\u65E5\u672C\\\U0001F3B5.sb0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SplitWindowsCommandLine(c.line), c.arguments);
  }
}

}  // namespace
}  // namespace sb0::platform
