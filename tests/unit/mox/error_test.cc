// Error codes and texts, the printer, and the reporters of internal inconsistencies.
#include "mox/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "oxa_config.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Pins down the exact texts made from an error code and the exact bytes that the reporters put on
// standard error. The code set by mox_set_error is shared state that mox_get_error and
// mox_print_error read later, while the system-call code also takes its text from errno at the
// moment of asking. Output of calls that return is taken between CaptureStderr and
// GetCapturedStderr; calls that end the process run in a child through EXPECT_EXIT. The fault hook
// is global too, so the test that sets it also clears it.
TEST(ErrorMessage, TableTextsAndOutOfRangeCodes) {
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {0, "No error"},
      {2, "Invalid mox target"},
      {8, "Archive has no index; run arindex to add one"},
      {11, "File format not recognized"},
      {15, "Symbol needs debug section which does not exist"},
      {18, "File too big"},
      {19, "#<Invalid error code>"},
      {25, "#<Invalid error code>"},
      {-1, "#<Invalid error code>"},
  };
  // The cast lets numbers through that have no text of their own: 19, 25 and -1 must all give the
  // same fallback, so the lookup has to be bounded at both ends.
  for (const auto& c : cases)
    EXPECT_STREQ(mox_error_message(static_cast<mox_error_code>(c.code)), c.text) << c.code;
}

TEST(ErrorMessage, SystemCallUsesTheCurrentErrno) {
  errno = ENOENT;
  EXPECT_STREQ(mox_error_message(MOX_ERROR_SYSTEM_CALL), strerror(ENOENT));
  // The system has no error with this number, so the number itself goes into the text.
  errno = 100000;
  EXPECT_STREQ(mox_error_message(MOX_ERROR_SYSTEM_CALL), "undocumented error #100000");
}

TEST(ErrorCode, SuccessNeverResetsIt) {
  mox_set_error(MOX_ERROR_BAD_VALUE);
  // Reading the code does not clear it: the second mox_get_error still finds the bad value.
  EXPECT_EQ(mox_get_error(), MOX_ERROR_BAD_VALUE);
  EXPECT_STREQ(mox_error_message(mox_get_error()), "Bad value");
}

TEST(PrintError, PrefixOnlyWhenGiven) {
  const struct {
    mox_error_code code;
    const char* prefix;
    const char* expected;
  } cases[] = {
      {MOX_ERROR_WRONG_FORMAT, "tool", "tool: File in wrong format\n"},
      {MOX_ERROR_WRONG_FORMAT, "", "File in wrong format\n"},
      {MOX_ERROR_FILE_TRUNCATED, nullptr, "File truncated\n"},
  };
  for (const auto& c : cases) {
    mox_set_error(c.code);
    CaptureStderr();
    mox_print_error(c.prefix);
    EXPECT_EQ(GetCapturedStderr(), c.expected);
  }

  mox_set_error(MOX_ERROR_SYSTEM_CALL);
  std::string expected = std::string("tool: ") + strerror(ENOENT) + "\n";
  CaptureStderr();
  // Set last, because building the expected string and starting the capture may change errno
  // themselves.
  errno = ENOENT;
  mox_print_error("tool");
  EXPECT_EQ(GetCapturedStderr(), expected);
}

TEST(Reporters, AssertionFailurePrintsAndReturns) {
  CaptureStderr();
  _mox_assertion_failed("lib/x.cc", 42);
  EXPECT_EQ(GetCapturedStderr(), "MOX: MOX " OXA_VERSION " assertion fail lib/x.cc:42\n");
}

TEST(ReportersDeathTest, InternalErrorExitsWithStatusOneAfterTwoMessages) {
  // Each text ends in a newline and the handler adds one more: a blank line follows each.
  EXPECT_EXIT(_mox_internal_error("lib/x.cc", 7, "mox_thing"), testing::ExitedWithCode(1),
              "^MOX: MOX " OXA_VERSION
              " internal error, aborting at lib/x.cc line 7 in mox_thing\n\n"
              "MOX: Please report this bug.\n\n$");
  EXPECT_EXIT(_mox_internal_error("lib/x.cc", 8, nullptr), testing::ExitedWithCode(1),
              "^MOX: MOX " OXA_VERSION " internal error, aborting at lib/x.cc line 8\n\n"
              "MOX: Please report this bug.\n\n$");
}

// The registered handler would write after the two messages, and the pattern is anchored at its
// end, so a handler that ran would break the match.
TEST(ReportersDeathTest, InternalErrorSkipsExitHandlers) {
  // Buffered standard output is lost: the process ends without running exit handlers.
  EXPECT_EXIT(
      {
        atexit([] { fputs("exit handler ran\n", stderr); });
        _mox_internal_error("f.cc", 1, nullptr);
      },
      testing::ExitedWithCode(1), "Please report this bug.\n\n$");
}

// A fault hook sees both reporters after their messages; one that returns changes nothing.
TEST(ReportersDeathTest, FaultHookRunsAfterTheMessages) {
  // The last argument tells the reporters apart: false when the caller goes on, true when the
  // process is about to end.
  mox_fault_hook = [](const char* file, int line, bool stopping) {
    fprintf(stderr, "hook %s:%d %s\n", file, line, stopping ? "stop" : "report");
  };
  CaptureStderr();
  _mox_assertion_failed("lib/x.cc", 42);
  EXPECT_EQ(GetCapturedStderr(),
            "MOX: MOX " OXA_VERSION " assertion fail lib/x.cc:42\nhook lib/x.cc:42 report\n");
  EXPECT_EXIT(_mox_internal_error("lib/y.cc", 9, nullptr), testing::ExitedWithCode(1),
              "Please report this bug.\n\nhook lib/y.cc:9 stop\n$");
  // A hook that does not return decides how the process ends: SIGABRT here in place of exit status
  // 1.
  mox_fault_hook = [](const char*, int, bool) { abort(); };
  EXPECT_EXIT(_mox_internal_error("lib/y.cc", 9, nullptr), testing::KilledBySignal(SIGABRT),
              "Please report this bug.\n\n$");
  mox_fault_hook = nullptr;
}

TEST(Deprecated, EachFunctionReportedOnce) {
  static const char first[] = "first_caller";
  static const char second[] = "second_caller";
  CaptureStderr();
  mox_warn_deprecated("mox_old", "a.cc", 3, first);
  mox_warn_deprecated("mox_old", "a.cc", 3, first);
  // Another caller is reported although mox_old was already named once, so the limit is not one
  // message per deprecated name.
  mox_warn_deprecated("mox_old", "b.cc", 9, second);
  EXPECT_EQ(GetCapturedStderr(),
            "Deprecated mox_old called at a.cc line 3 in first_caller\n"
            "Deprecated mox_old called at b.cc line 9 in second_caller\n");
}

}  // namespace
