// The default error handler: "%B" and "%A" insertion, '%' in names, the fixed room.
#include "mox/error.h"

#include <gtest/gtest.h>

#include <string>

#include "mox/descriptor.h"
#include "mox/section.h"
#include "mox/targets.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Everything not set here, including the target, stays zero from the value-initialisation. The
// archive is held by address, so it must outlive the returned descriptor.
mox_descriptor make_descriptor(const char* name, mox_descriptor* archive = nullptr) {
  mox_descriptor d{};
  d.file_name = name;
  d.containing_archive = archive;
  return d;
}

TEST(ErrorHandler, DescriptorAndSectionNames) {
  mox_descriptor archive = make_descriptor("lib.a");
  mox_descriptor member = make_descriptor("m.o", &archive);
  mox_descriptor plain = make_descriptor("f.o");
  mox_descriptor percent = make_descriptor("a%sb%.o");
  mox_section text{};
  text.name = ".text";
  text.owner = &plain;

  struct Case {
    // The calls are captureless lambdas so that they convert to a plain function pointer; the
    // objects they need therefore come in as parameters.
    const char* what;
    std::string expected;
    void (*call)(mox_descriptor&, mox_descriptor&, mox_descriptor&, mox_section&);
  };
  const Case cases[] = {
      {"archive member", "MOX: lib.a(m.o): bad thing\n",
       [](mox_descriptor& m, mox_descriptor&, mox_descriptor&, mox_section&) {
         _mox_default_error_handler("%B: bad thing", &m);
       }},
      {"'%' in a file name, then %s", "MOX: a%sb%.o: x\n",
       [](mox_descriptor&, mox_descriptor&, mox_descriptor& p, mox_section&) {
         // The name is inserted into a format that is expanded afterwards, so its '%' signs have
         // to be doubled on the way in. Otherwise the "%s" inside "a%sb%.o" would take the "x"
         // meant for the real one.
         _mox_default_error_handler("%B: %s", &p, "x");
       }},
      {"%s before %B takes the argument after the descriptor", "MOX: 12 in f.o\n",
       [](mox_descriptor&, mox_descriptor& f, mox_descriptor&, mox_section&) {
         _mox_default_error_handler("%d in %B", &f, 12);
       }},
      {"%A and %B in one format, names first", "MOX: f.o: .text: 7 lib.a(m.o)\n",
       [](mox_descriptor& m, mox_descriptor& f, mox_descriptor&, mox_section& s) {
         // Arguments for %A and %B come first, in the order of those directives, and the ordinary
         // ones follow. Hence 7 is passed last although its %d stands before the second %B.
         _mox_default_error_handler("%B: %A: %d %B", &f, &s, &m, 7);
       }},
      {"%%B stays literal", "MOX: 100%B f.o\n",
       [](mox_descriptor&, mox_descriptor& f, mox_descriptor&, mox_section&) {
         // "%%" has to be skipped as a pair; if its second '%' were read together with the B, the
         // single descriptor would be used up too early.
         _mox_default_error_handler("100%%B %B", &f);
       }},
      {"no directive to replace", "MOX: plain 5%\n",
       [](mox_descriptor&, mox_descriptor&, mox_descriptor&, mox_section&) {
         _mox_default_error_handler("plain %d%%", 5);
       }},
      {"newline-terminated text gives a blank line", "MOX: reopening f.o: gone\n\n",
       [](mox_descriptor&, mox_descriptor& f, mox_descriptor&, mox_section&) {
         // The handler ends each message with its own newline, so the one in the format makes two.
         _mox_default_error_handler("reopening %B: %s\n", &f, "gone");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureStderr();
    // The order must match the lambda parameters: archive member, plain file, file with '%' in its
    // name, section.
    c.call(member, plain, percent, text);
    EXPECT_EQ(GetCapturedStderr(), c.expected);
  }
}

// Stands in for the ELF group lookup: ".text" has 't' at index 1 and gets "grp", while ".data"
// gets null, meaning no group.
const char* group_of(const mox_section& section) {
  return section.name[1] == 't' ? "grp" : nullptr;
}

TEST(ErrorHandler, SectionGroupNameOnlyForElfGroupMembers) {
  mox_descriptor elf = make_descriptor("e.o");
  elf.target = &elf32_big_vec;
  mox_descriptor raw = make_descriptor("r.bin");
  raw.target = &binary_vec;
  const struct {
    const char* what;
    mox_descriptor* owner;
    const char* name;
    mox_flags flags;
    mox_section_group_name_fn hook;
    const char* expected;
  } cases[] = {
      {"ELF member", &elf, ".text", 0, group_of, "MOX: .text[grp]: x\n"},
      {"not in a group", &elf, ".data", 0, group_of, "MOX: .data: x\n"},
      {"the group section itself", &elf, ".text", SEC_GROUP, group_of, "MOX: .text: x\n"},
      {"not ELF", &raw, ".text", 0, group_of, "MOX: .text: x\n"},
      {"no group code installed", &elf, ".text", 0, nullptr, "MOX: .text: x\n"},
  };
  // The hook is a global shared with the rest of the program, so it is put back after the loop.
  // The checks inside are EXPECT, which do not return early and skip that.
  mox_section_group_name_fn saved = mox_elf_section_group_name_hook;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mox_section section{};
    section.name = c.name;
    section.flags = c.flags;
    section.owner = c.owner;
    mox_elf_section_group_name_hook = c.hook;
    CaptureStderr();
    _mox_default_error_handler("%A: %s", &section, "x");
    EXPECT_EQ(GetCapturedStderr(), c.expected);
  }
  mox_elf_section_group_name_hook = saved;
}

// Runs the handler on `pad` x's followed by `tail`, with the descriptor for every %B.
std::string run_padded(size_t pad, const char* tail, mox_descriptor* d) {
  std::string format(pad, 'x');
  format += tail;
  CaptureStderr();
  // The formats used here hold at most two %B; surplus variadic arguments are ignored.
  _mox_default_error_handler(format.c_str(), d, d, d);
  return GetCapturedStderr();
}

TEST(ErrorHandler, LongNamesAreCutToTheRoomLeft) {
  // The room is 1000 minus the format and its NUL; each directive gives its 2 bytes back.
  mox_descriptor long_name = make_descriptor("abcdefghij");
  // Five '%' signs need ten bytes once doubled, so this name runs out of room sooner than its
  // length suggests.
  mox_descriptor percents = make_descriptor("%%%%%");

  // Format of 994 characters: room 5, the name is cut to 5; then room 2 for the next one.
  EXPECT_EQ(run_padded(989, "%B|%B", &long_name), "MOX: " + std::string(989, 'x') +
                                                      "abcde|ab\n");
  // Room 3: "%%%" fits but its doublings do not; one '%' is cut and the room is used up,
  // so the next name becomes "**".
  EXPECT_EQ(run_padded(991, "%B|%B", &percents), "MOX: " + std::string(991, 'x') + "%%|**\n");
  // A format of 999 characters leaves no room at all.
  EXPECT_EQ(run_padded(997, "%B", &long_name), "MOX: " + std::string(997, 'x') + "**\n");
}

// With its NUL the format takes 1001 bytes, one more than the fixed 1000. EXPECT_EXIT runs the
// call in a child process, so the exit does not end the test run. The pattern shows that the
// prefix is already written by then, with no message text or newline after it.
TEST(ErrorHandlerDeathTest, OverlongFormatEndsTheProcess) {
  std::string format(1000, 'x');
  EXPECT_EXIT(_mox_default_error_handler(format.c_str()), testing::ExitedWithCode(1), "^MOX: $");
}

// A handler is a plain function pointer and cannot capture, so the recorder leaves its result in a
// global. It keeps the unexpanded format, which is why the test below compares against the
// directives and not "f.cc" and 1.
std::string seen_format;
void recorder(const char* format, ...) { seen_format = format; }

TEST(ErrorHandler, ReplaceableHandler) {
  mox_error_handler_type old = mox_set_error_handler(recorder);
  EXPECT_EQ(old, _mox_default_error_handler);
  EXPECT_EQ(mox_get_error_handler(), recorder);
  _mox_assertion_failed("f.cc", 1);
  EXPECT_EQ(seen_format, "MOX %s assertion fail %s:%d");
  // Later tests in this process expect the default handler, so the recorder must not stay
  // installed.
  mox_set_error_handler(old);
}

}  // namespace
