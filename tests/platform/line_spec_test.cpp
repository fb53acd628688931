// ParseLineSpec: the port settings' values.
#include <gtest/gtest.h>

#include "platform/posix/line/line_kinds.h"

namespace qx {
namespace {

TEST(ParseLineSpec, AcceptsEachKindWithOptions) {
  struct Case {
    std::string text;
    const LineSpec::Kind* kind;
    int fd;
    std::string path;
    bool telnet, utf8;
  } cases[] = {
      {"stdio", &LineSpec::Kind::kStdio, -1, "", false, false},
      {"stdio,telnet,utf8", &LineSpec::Kind::kStdio, -1, "", true, true},
      {"fd:0", &LineSpec::Kind::kFd, 0, "", false, false},
      {"fd:5,telnet", &LineSpec::Kind::kFd, 5, "", true, false},
      {"/dev/ttyS0,utf8", &LineSpec::Kind::kDevice, -1, "/dev/ttyS0", false, true},
      {"/dev/pts/3,utf8,telnet", &LineSpec::Kind::kDevice, -1, "/dev/pts/3", true, true},
      {"unix:/run/bbs/node1,telnet", &LineSpec::Kind::kUnix, -1, "/run/bbs/node1", true, false},
      {"unix:/" + std::string(106, 'n'), &LineSpec::Kind::kUnix, -1, "/" + std::string(106, 'n'),
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LineSpec setup;
    std::string error;
    ASSERT_TRUE(ParseLineSpec(c.text, &setup, &error)) << error;
    EXPECT_EQ(setup.kind, c.kind);
    if (c.kind == &LineSpec::Kind::kFd) {
      EXPECT_EQ(setup.fd, c.fd);
    }
    EXPECT_EQ(setup.path, c.path);
    EXPECT_EQ(setup.telnet, c.telnet);
    EXPECT_EQ(setup.utf8, c.utf8);
    EXPECT_EQ(setup.text, c.text);
  }
}

TEST(ParseLineSpec, RejectsWithAOneLineReasonAndLeavesTheSpec) {
  struct Case {
    std::string text;
    const char* reason_part;
  } cases[] = {
      {"", "is not stdio"},
      {"STDIO", "is not stdio"},
      {"dev/ttyS0", "is not stdio"},
      {"/", "is not stdio"},
      {"fd:", "descriptor number"},
      {"fd:-1", "descriptor number"},
      {"fd:+3", "descriptor number"},
      {"fd:3x", "descriptor number"},
      {"fd:99999999999", "descriptor number"},
      {"stdio,ssh", "unknown option \"ssh\""},
      {"stdio,", "unknown option \"\""},
      {"fd:4,telnet,telnet", "given twice"},
      {"unix:", "absolute socket path"},
      {"unix:run/node1", "absolute socket path"},
      {"unix:/", "absolute socket path"},
      {"unix:/" + std::string(107, 'n'), "at most 107 bytes"},  // sun_path holds 107 and a NUL
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LineSpec setup;
    setup.text = "untouched";
    std::string error;
    EXPECT_FALSE(ParseLineSpec(c.text, &setup, &error));
    EXPECT_NE(error.find(c.reason_part), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_EQ(setup.text, "untouched");
  }
}

}  // namespace
}  // namespace qx
