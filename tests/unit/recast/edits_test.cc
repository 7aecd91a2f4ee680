// The command line's section-flag words and the symbol-name lists with and without
// wildcards.
#include <gtest/gtest.h>

#include "mox/section.h"
#include "questry/common/messages.h"
#include "questry/recast/options.h"
#include "questry/recast/section_options.h"
#include "questry/recast/symbol_lists.h"

namespace {

// The first flag word that begins with the given text wins, whatever its case. So d means debug
// because debug is tried before data, and da is needed to reach data; likewise c is code and con
// is contents. An empty word is a prefix of every flag word and therefore takes the first, alloc,
// which is why load,,code gains SEC_ALLOC.
TEST(SectionFlags, WordsArePrefixesTriedInOrder) {
  struct row {
    const char* text;
    mox_flags flags;
  };
  const row rows[] = {
      {"alloc", SEC_ALLOC},
      {"ALLOC,Load", SEC_ALLOC | SEC_LOAD},
      {"d", SEC_DEBUG},
      {"c", SEC_CODE},
      {"co", SEC_CODE},
      {"con", SEC_CONTENTS},
      {"r", SEC_READONLY},
      {"ro", SEC_ROM},
      {"n", SEC_NOLOAD},
      {"s", SEC_SHARE},
      {"da", SEC_DATA},
      {"", SEC_ALLOC},
      {"load,,code", SEC_LOAD | SEC_ALLOC | SEC_CODE},
      {"alloc,load,readonly,debug,code,data,rom,share,contents,noload", 0x2000237b},
  };
  for (const row& r : rows) EXPECT_EQ(parse_section_flags(r.text), r.flags) << r.text;
}

// The given text must be a prefix of the flag word, not the reverse, so loads does not pass as
// load. The exit happens in a child process, which leaves the test program running.
TEST(SectionFlags, UnknownWordIsFatal) {
  program_name = "recast";
  EXPECT_EXIT(parse_section_flags("alloc,loads"), ::testing::ExitedWithCode(1),
              "^recast: unrecognized section flag `loads'\nrecast: supported flags: alloc, "
              "load, noload, readonly, debug, code, data, rom, share, contents\n$");
}

// New entries go to the head of the list, so .b, made second, points on to .a. A repeated lookup
// returns the existing entry even when creation is allowed.
TEST(SectionOptions, FoundOrMadeAtTheFront) {
  section_option* a = find_section_option(".a", true);
  section_option* b = find_section_option(".b", true);
  EXPECT_EQ(section_option_list, b);
  EXPECT_EQ(b->next, a);
  EXPECT_EQ(find_section_option(".a", true), a);
  EXPECT_EQ(find_section_option(".c", false), nullptr);
}

TEST(SymbolLists, ExactAndWildcardLookups) {
  // Entries live until exit, so the test uses the process-wide lists.
  symbol_name_list& list = weaken_list;
  add_symbol_name("main", list);
  add_symbol_name("foo*", list);
  add_symbol_name("!bar?", list);
  add_symbol_name("a\\*b", list);

  // The flag is consulted at lookup, not when a name is added: the same entries act as plain text
  // here and as patterns below.
  use_wildcards = false;
  EXPECT_TRUE(symbol_name_listed("main", list));
  EXPECT_TRUE(symbol_name_listed("foo*", list));
  EXPECT_FALSE(symbol_name_listed("food", list));
  EXPECT_FALSE(symbol_name_listed("zzz", list));

  use_wildcards = true;
  EXPECT_TRUE(symbol_name_listed("main", list));
  EXPECT_TRUE(symbol_name_listed("food", list));
  EXPECT_TRUE(symbol_name_listed("a*b", list));
  // "!bar?" takes every name that is not bar plus one character.
  EXPECT_TRUE(symbol_name_listed("zzz", list));
  EXPECT_FALSE(symbol_name_listed("bars", list));

  // A separate list keeps the earlier entries out of the answer, since foo* in the first list
  // would accept foobar.
  symbol_name_list& negated = localize_list;
  add_symbol_name("!foo*", negated);
  EXPECT_TRUE(symbol_name_listed("bar", negated));
  EXPECT_FALSE(symbol_name_listed("foobar", negated));
  use_wildcards = false;
}

}  // namespace
