// Where a copy's result goes: straight to a named output, or to a temporary file beside the
// file it then replaces.
#include "questry/recast/output_files.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "mox/file_io.h"
#include "questry/common/file_checks.h"
#include "questry/common/messages.h"
#include "questry/recast/copy_engine.h"
#include "questry/recast/file_replace.h"
#include "questry/recast/options.h"
#include "support/temp_cleanup.h"

namespace {

// Registers what a failed or interrupted copy must undo at `output`, from what opening it as
// an output does there (mox_look_at_output). A new file made at the name goes: nothing was
// there, a non-empty regular file was, or an empty one with no other name. A regular file
// written where it stands and reached otherwise (through a link, or under another name too) is
// emptied again, so that none of its names shows part of an output. Anything else (a
// device; a pipe, a FIFO or a link to nothing, which the open refuses) is left alone. False
// when nothing is to be undone.
bool register_output(const char* output) {
  mox_output_place place = mox_look_at_output(output);
  if (!place.exists || mox_output_replaces_file(place) ||
      (mox_output_written_in_place(place) && !place.through_link && place.file.st_nlink == 1)) {
    register_temporary_file(output);
    return true;
  }
  if (!mox_output_written_in_place(place)) return false;
  register_emptied_file(output);
  return true;
}

bool is_regular_file(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

copy_way way_of_copy(const char* input, const char* output) {
  if (output == nullptr || std::strcmp(input, output) == 0) return copy_way::in_place;
  // A path that is not there names no file; one that cannot be looked at could be the input
  // under another name, and writing it could lose the input.
  struct stat seen[2];
  const char* paths[2] = {input, output};
  for (int i = 0; i < 2; ++i) {
    if (stat(paths[i], &seen[i]) == 0) continue;
    if (errno == ENOENT) return copy_way::separate;
    nonfatal_message("%s: %s", paths[i], std::strerror(errno));
    return copy_way::refused;
  }
  bool same = seen[0].st_dev == seen[1].st_dev && seen[0].st_ino == seen[1].st_ino;
  return same ? copy_way::in_place : copy_way::separate;
}

bool copy_through_temporary(const char* input, const char* to, const char* input_target,
                            const char* output_target, const struct stat* times,
                            bool* replace_failed) {
  *replace_failed = false;
  int fd = -1;
  char* temporary;
  {
    // Made and registered as one step: a signal in between would leave it behind.
    signal_hold hold;
    temporary = make_temporary_file(to, &fd);
    if (temporary != nullptr) register_temporary_file(temporary);
  }
  if (temporary == nullptr) {
    nonfatal_message("unable to create a temporary file beside '%s': %s", to,
                     std::strerror(errno));
    exit_status = 1;
    return false;
  }
  // The output goes to the temporary file's descriptor under the name the user gave, which
  // is what every message about it shows.
  copy_input_file(input, to, input_target, output_target, fd);
  bool copied = exit_status == 0;
  if (!copied) {
    close(fd);  // what it holds is not wanted
    discard_temporary(temporary);
  } else {
    if (times) copy_file_times_fd(fd, to, times);
    bool kept = false;
    if (replace_file(temporary, fd, to, times, &kept) != 0) *replace_failed = true;
  }
  std::free(temporary);
  return copied;
}

void copy_to_named_output(const char* input, const char* output, const char* input_target,
                          const char* output_target, const struct stat* times) {
  bool undoable = register_output(output);
  copy_input_file(input, output, input_target, output_target, -1);
  if (exit_status != 0) {
    // The copy's failure is reported already; where the output could not be removed, that is
    // most often what failed the copy (a directory not to be written), and said once.
    if (undoable) (void)remove_temporary(output);
    return;
  }
  if (undoable) forget_temporary(output);
  // A device or a pipe keeps its own times.
  if (times && is_regular_file(output)) copy_file_times(output, times);
}

void copy_as_asked(const char* input, const char* output, const char* input_target,
                   const char* output_target, const struct stat* times, bool* replace_failed) {
  *replace_failed = false;
  switch (way_of_copy(input, output)) {
    case copy_way::separate:
      copy_to_named_output(input, output, input_target, output_target, times);
      break;
    case copy_way::in_place:
      copy_through_temporary(input, output ? output : input, input_target, output_target, times,
                             replace_failed);
      break;
    case copy_way::refused: exit_status = 1; break;
  }
}
