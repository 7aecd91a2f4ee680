// Search prefixes, file lookup and path relocation.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "driver/driver_state.h"
#include "driver/multilib.h"
#include "driver/prefixes.h"
#include "driver/relocate.h"
#include "driver_test_support.h"
#include "kpl_config.h"

namespace {

// Gives the bare prefixes in list order, without the machine suffixes that a search adds.
std::vector<std::string> paths(const search_path& list) {
  std::vector<std::string> out;
  for (const prefix_entry& e : list.entries) out.push_back(e.prefix);
  return out;
}

TEST(Prefixes, LowerPriorityFirstAndEqualPrioritiesInOrder) {
  reset_driver();
  insert_prefix(exec_prefixes, "/std1/", KEY_NONE, 1, 0, nullptr, false);
  insert_prefix(exec_prefixes, "/b1/", KEY_NONE, 0, 0, &warn_B, false);
  insert_prefix(exec_prefixes, "/std2/", KEY_NONE, 1, 0, nullptr, false);
  insert_prefix(exec_prefixes, "/b2/", KEY_NONE, 0, 0, &warn_B, false);
  EXPECT_EQ(paths(exec_prefixes), (std::vector<std::string>{"/b1/", "/b2/", "/std1/", "/std2/"}));
  // Every prefix appears twice, first with the machine suffix that reset_driver sets and then
  // plain, in the same order as the list.
  EXPECT_EQ(join_prefix_list(exec_prefixes, "", false),
            "=/b1/armeb-linux-uclibc/1.0/:/b1/:/b2/armeb-linux-uclibc/1.0/:/b2/:"
            "/std1/armeb-linux-uclibc/1.0/:/std1/:/std2/armeb-linux-uclibc/1.0/:/std2/");
}

TEST(Prefixes, LookupTriesMachineSuffixesThenThePathItself) {
  reset_driver();
  std::string root = test_temp_dir() + "/lookup";
  std::string machine_dir = root + "/one/armeb-linux-uclibc/1.0";
  std::string plain_dir = root + "/two";
  // The three roots differ in depth: "one" has the full machine suffix, "two" has none, and
  // "three" stops after the machine name.
  ASSERT_EQ(system(("mkdir -p " + machine_dir + " " + plain_dir + " " + root + "/three/armeb-linux-uclibc").c_str()), 0);
  std::ofstream(machine_dir + "/tool") << "x";
  std::ofstream(plain_dir + "/tool") << "x";
  std::ofstream(plain_dir + "/only") << "x";
  std::ofstream(root + "/three/armeb-linux-uclibc/m") << "x";
  int used = 0;
  // The fifth argument goes with those depths: 1 for the file under the full suffix, 0 for the
  // plain directory and 2 for the shorter suffix.
  insert_prefix(startfile_prefixes, root + "/one/", KEY_NONE, 1, 1, &used, false);
  insert_prefix(startfile_prefixes, plain_dir + "/", KEY_NONE, 1, 0, nullptr, false);
  insert_prefix(startfile_prefixes, root + "/three/", KEY_NONE, 1, 2, nullptr, false);
  std::string found;
  // "tool" exists under both "one" and "two"; the earlier entry wins, and the hit sets the flag
  // given with that entry.
  ASSERT_TRUE(search_prefixes(startfile_prefixes, "tool", R_OK, false, &found));
  EXPECT_EQ(found, machine_dir + "/tool");
  EXPECT_EQ(used, 1);
  ASSERT_TRUE(search_prefixes(startfile_prefixes, "only", R_OK, false, &found));
  EXPECT_EQ(found, plain_dir + "/only");
  ASSERT_TRUE(search_prefixes(startfile_prefixes, "m", R_OK, false, &found));
  EXPECT_EQ(found, root + "/three/armeb-linux-uclibc/m");
  EXPECT_FALSE(search_prefixes(startfile_prefixes, "absent", R_OK, false, &found));
  // An absolute name is only tested, never looked up along the list.
  EXPECT_FALSE(search_prefixes(startfile_prefixes, "/only", R_OK, false, &found));
  EXPECT_TRUE(search_prefixes(startfile_prefixes, plain_dir + "/only", R_OK, false, &found));
  // A file that is not found keeps its name, so the caller still gets a word to pass on.
  EXPECT_EQ(find_startfile("absent.o"), "absent.o");
  // Directories never count as programs.
  EXPECT_FALSE(search_prefixes(startfile_prefixes, "armeb-linux-uclibc", X_OK, false, &found));
  // With the last argument true, /lib and /usr/lib are turned down even where they exist. With
  // false, a path that does not exist still passes.
  EXPECT_FALSE(prefix_is_directory("/", "lib", true));
  EXPECT_FALSE(prefix_is_directory("/usr/", "lib", true));
  EXPECT_TRUE(prefix_is_directory(root, "two", true));
  EXPECT_TRUE(prefix_is_directory("/no/such", "dir", false));
}

TEST(Relocation, DotDotFoldsOnlyWhereTheDirectoryCannotBeSearched) {
  reset_driver();
  std::string root = test_temp_dir();
  // "/no/such/a/b" cannot be searched, so "b/.." is folded away as text. The test directory in the
  // next case exists, so its ".." stays, as does a ".." directly below "/".
  EXPECT_EQ(relocate_path("/no/such/a/b/../c", KEY_NONE), "/no/such/a/c");
  EXPECT_EQ(relocate_path(root + "/../c", KEY_NONE), root + "/../c");
  EXPECT_EQ(relocate_path("/no/such/x/y/../../z", KEY_NONE), "/no/such/z");
  EXPECT_EQ(relocate_path("/no/./../z", KEY_NONE), "/z");
  EXPECT_EQ(relocate_path("/../../z", KEY_NONE), "/../../z");
}

TEST(Relocation, InstallPrefixIsReplacedByTheRootVariables) {
  reset_driver();
  // The length leaves out the terminating null: "/opt/x" is 6. The restoring call at the end gets
  // the same with sizeof minus 1.
  reset_install_prefix("/opt/x", 6);
  unsetenv("KPL_ROOT");
  EXPECT_EQ(relocate_path("/opt/x/lib/kpl/", KEY_KPL), "/opt/x/lib/kpl/");
  setenv("KPL_ROOT", "/moved", 1);
  EXPECT_EQ(relocate_path("/opt/x/lib/kpl/", KEY_KPL), "/moved/lib/kpl/");
  // The key picks the variable: KEY_NONE leaves the path alone although KPL_ROOT is set, and
  // KEY_QUESTRY reads QUESTRY_ROOT.
  EXPECT_EQ(relocate_path("/opt/x/lib/kpl/", KEY_NONE), "/opt/x/lib/kpl/");
  setenv("QUESTRY_ROOT", "/q", 1);
  EXPECT_EQ(relocate_path("/opt/x/bin/", KEY_QUESTRY), "/q/bin/");
  // The value starts with its own variable, so replacing the head brings the same head back each
  // time. The translation has to give up with a fatal error instead of looping.
  setenv("SELFREF", "$SELFREF/x", 1);
  EXPECT_EQ(translate_path_head("$KPL_ROOT/y"), "/moved/y");
  testing::internal::CaptureStderr();
  EXPECT_THROW(translate_path_head("$SELFREF/y"), fatal_error);
  testing::internal::GetCapturedStderr();
  // Environment variables outlive the test, so they are unset by hand, and the configured install
  // prefix is put back for the tests that follow.
  unsetenv("KPL_ROOT");
  unsetenv("QUESTRY_ROOT");
  unsetenv("SELFREF");
  reset_install_prefix(KPL_INSTALL_PREFIX, sizeof KPL_INSTALL_PREFIX - 1);
}

TEST(Relocation, RelativePrefixOfTheRunningProgram) {
  reset_driver();
  std::string root = test_temp_dir() + "/moved";
  ASSERT_EQ(system(("mkdir -p " + root + "/bin && touch " + root + "/bin/kpl && chmod +x " + root + "/bin/kpl").c_str()), 0);
  // The results are built on the resolved directory, so the expected text must be too; the
  // temporary directory may itself be reached through a link.
  std::string real = canonical_path(root);
  // The two configured directories share "/opt/x/", so the way from bin to lib is "../lib/kpl/".
  // That way is then applied to the directory where the program really is.
  EXPECT_EQ(relative_prefix_for_program((root + "/bin/kpl").c_str(), "/opt/x/bin/", "/opt/x/lib/kpl/"),
            real + "/bin/../lib/kpl/");
  // An empty result means there is nothing to relocate: here the program sits in its configured
  // directory, and in the next case the two configured paths have no leading component in common.
  EXPECT_EQ(relative_prefix_for_program((root + "/bin/kpl").c_str(), (real + "/bin/").c_str(), "/opt/x/lib/kpl/"), "");
  EXPECT_EQ(relative_prefix_for_program((root + "/bin/kpl").c_str(), "a/bin/", "/b/lib/"), "");
  // Through a link from another directory the link's resolved directory counts.
  ASSERT_EQ(system(("mkdir -p " + root + "/elsewhere && ln -sf " + root + "/bin/kpl " + root + "/elsewhere/cc").c_str()), 0);
  EXPECT_EQ(relative_prefix_for_program((root + "/elsewhere/cc").c_str(), "/opt/x/bin/", "/opt/x/lib/kpl/"),
            real + "/bin/../lib/kpl/");
  // A bare name is found along PATH.
  std::string old_path = getenv("PATH") ? getenv("PATH") : "";
  // The leading ":" makes an empty first entry, which the search has to get past to reach the bin
  // directory. The old PATH returns right after the check, since later system() calls need it to
  // find their commands.
  setenv("PATH", (":" + root + "/bin").c_str(), 1);
  EXPECT_EQ(relative_prefix_for_program("kpl", "/opt/x/bin/", "/opt/x/lib/kpl/"), real + "/bin/../lib/kpl/");
  setenv("PATH", old_path.c_str(), 1);
  // Repeated slashes collapse into one, the root is a component of its own, and each directory
  // keeps its slash while the last name has none.
  EXPECT_EQ(split_path_components("//a//b/c"), (std::vector<std::string>{"/", "a/", "b/", "c"}));
}

TEST(Multilib, ThisBuildHasOnlyTheDefaultDirectory) {
  reset_driver();
  set_multilib_defaults("marm mbig-endian");
  set_multilib_dir();
  EXPECT_TRUE(multilib_dir.empty());
  EXPECT_TRUE(multilib_os_dir.empty());
  // The defaults are a blank-separated list, and the option is compared with its words by the
  // length passed, 4 for "marm".
  EXPECT_TRUE(multilib_option_is_default("marm", 4));
  EXPECT_FALSE(multilib_option_is_default("mthumb", 6));
  testing::internal::CaptureStdout();
  print_multilib_info();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), ".;\n");
}

}  // namespace
