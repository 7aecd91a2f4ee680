// Where a copy's result goes: straight to a named output, or to a temporary file beside the
// file it then replaces.
#include "questry/recast/output_files.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "questry/common/file_checks.h"
#include "questry/common/messages.h"
#include "questry/recast/copy_engine.h"
#include "questry/recast/file_replace.h"
#include "questry/recast/options.h"
#include "questry/recast/temp_cleanup.h"
#include "support/alloc.h"

bool same_file(const char* a, const char* b) {
  struct stat sa;
  struct stat sb;
  if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool copy_through_temporary(const char* input, const char* to, const char* input_target,
                            const char* output_target, const struct stat* times,
                            bool* replace_failed) {
  *replace_failed = false;
  int fd = -1;
  char* temporary = make_temporary_file(to, &fd);
  if (temporary == nullptr) {
    nonfatal_message("unable to create a temporary file beside '%s': %s", to,
                     std::strerror(errno));
    exit_status = 1;
    return false;
  }
  register_temporary_file(temporary);
  copy_input_file(input, temporary, input_target, output_target, fd);
  bool copied = exit_status == 0;
  if (!copied) {
    remove_temporary(temporary);
  } else {
    if (times) copy_file_times_fd(fd, temporary, times);
    bool kept = false;
    if (replace_file(temporary, fd, to, preserve_dates, &kept) != 0) *replace_failed = true;
    forget_temporary(temporary);
  }
  close(fd);
  std::free(temporary);
  return copied;
}

void copy_to_named_output(const char* input, const char* output, const char* input_target,
                          const char* output_target, const struct stat* times) {
  // A fatal stop in the middle of the copy must not leave a partial output behind.
  register_temporary_file(output);
  copy_input_file(input, output, input_target, output_target, -1);
  forget_temporary(output);
  if (exit_status != 0)
    unlink_if_regular(output);
  else if (times)
    copy_file_times(output, times);
}
