// The system's words for an error code, read into the caller's buffer.
#include "platform/error_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace sb0::platform {
namespace {

// The texts are the C library's own (strerror, read here on the test's single thread); the
// unknown code is one no system defines, whose text names the number.
TEST(ErrorTextTest, GivesTheSystemsTextForEachCode) {
  for (const int code : {ENOENT, EACCES, ENOSPC, EEXIST, EISDIR, 0, 123456}) {
    SCOPED_TRACE(code);
    const std::string want = std::strerror(code);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(ErrorText(code), want);
  }
  EXPECT_NE(ErrorText(123456).find("123456"), std::string::npos);
}

}  // namespace
}  // namespace sb0::platform
