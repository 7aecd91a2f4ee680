// Copying an archive member by member through a temporary directory: each member is copied
// (or, when no format takes it, copied byte for byte) into a file there, reopened for
// reading and chained into the output archive, which is written when it is closed.
//
// Every failure to read the input archive or a member's file (a read, a seek, a close) ends
// the copy with a message that names the archive or the member in it, and no output: a
// member that could not be read is neither taken for one in no known format nor left out.
#include "questry/recast/archive_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "mox/architecture.h"
#include "mox/archive/archive.h"
#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/file_io.h"
#include "mox/recognize.h"
#include "mox/target.h"
#include "questry/common/archive_names.h"
#include "questry/common/file_checks.h"
#include "questry/common/messages.h"
#include "questry/recast/copy_engine.h"
#include "questry/recast/copy_state.h"
#include "questry/recast/file_replace.h"
#include "questry/recast/options.h"
#include "support/alloc.h"
#include "support/temp_cleanup.h"
#include "support/temp_file.h"

namespace {

// The library keeps a pointer to each reopened member's name until the output archive is
// written, so the records live in a deque: adding one never moves the others.
struct extraction {
  std::string path;
  mox_descriptor* descriptor;  // null for an extra directory
  bool directory;
  std::string shown;  // the member's place in the output archive, for messages
};

// A member name that would put the extracted file anywhere but directly in the directory.
bool unsafe_member_name(const char* name) {
  return name == nullptr || name[0] == '\0' || std::strchr(name, '/') != nullptr ||
         std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// A new temporary directory beside `path`, made and registered as one step (a signal in
// between would leave it behind); null with errno set.
char* make_registered_directory(const char* path) {
  signal_hold hold;
  char* made = make_temporary_directory(path);
  if (made != nullptr) register_temporary_directory(made);
  return made;
}

[[noreturn]] void cannot_mkdir(const char* path, int error) {
  fatal_message("cannot mkdir %s for archive copying (error: %s)", path, std::strerror(error));
}

// Creates the file at `path` (inside the temporary directory) and opens it as an output that
// messages call `shown`; null with the library's error set.
mox_descriptor* open_member_output(const char* path, const char* shown, const char* target) {
  int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    mox_set_error(MOX_ERROR_SYSTEM_CALL);
    return nullptr;
  }
  mox_descriptor* output = mox_open_fd_for_writing(shown, target, fd);
  if (output == nullptr) {
    int saved = errno;
    close(fd);
    errno = saved;
  }
  return output;
}

// Copies the member's bytes into `output` (a member output open for writing at `path`, shown
// as `shown` in messages).
bool copy_member_bytes(mox_descriptor* member, mox_descriptor* output, const char* path,
                       const char* shown) {
  struct stat st;
  const char* display = mox_get_archive_filename(member);
  if (member->target->stat_member(*member, &st) != 0) {
    report_mox_error(display);
    return false;
  }
  if (st.st_size < 0) {
    nonfatal_message("stat returns negative size for `%s'", display);
    return false;
  }
  if (mox_seek(member, 0, SEEK_SET) != 0) {
    report_mox_error(display);
    return false;
  }
  if (verbose) std::printf("copy from `%s' [unknown] to `%s' [unknown]\n", display, path);
  std::vector<char> buffer(8192);
  int64_t left = st.st_size;
  while (left > 0) {
    int64_t now = left < 8192 ? left : 8192;
    if (mox_read(buffer.data(), now, member) != now) {
      report_mox_error(mox_get_archive_filename(member));
      return false;
    }
    if (mox_write(buffer.data(), now, output) != now) {
      report_mox_error(shown);
      return false;
    }
    left -= now;
  }
  if (mox_flush(output) != 0) {
    report_mox_error(shown);
    return false;
  }
  if (chmod(path, st.st_mode & 07777) != 0) {
    nonfatal_message("%s: %s", shown, std::strerror(errno));
    return false;
  }
  return true;
}

// The next member of the input archive (the first after null), or null at the end. A member
// that cannot be read where one should be is no end: it is reported, and the copy fails.
mox_descriptor* next_member(mox_descriptor* input, mox_descriptor* previous,
                            const char* input_name) {
  mox_descriptor* member = mox_next_archive_member(input, previous);
  if (member == nullptr && mox_get_error() != MOX_ERROR_NO_MORE_ARCHIVED_FILES) {
    report_mox_error(input_name);
    exit_status = 1;
  }
  return member;
}

// Writes the output archive by closing it. A member whose file could not be read while it
// was written is named by its place in the output.
bool write_output_archive(mox_descriptor_ptr& output, const char* output_name,
                          const std::deque<extraction>& extracted) {
  if (mox_close(output)) return true;
  const char* shown = output_name;
  if (output != nullptr) {
    const mox_descriptor* unreadable = mox_archive_unreadable_member(output.get());
    for (const extraction& e : extracted) {
      if (unreadable != nullptr && e.descriptor == unreadable) shown = e.shown.c_str();
    }
  }
  report_mox_error(shown);
  if (output != nullptr) discard_output(output.release());
  return false;
}

// Closes the reopened member files and removes them and the directories. A member file whose
// close fails was not read as it should have been: the copy fails (when it had not already).
void clean_up(std::deque<extraction>& extracted, const std::string& directory) {
  for (auto it = extracted.rbegin(); it != extracted.rend(); ++it) {
    if (it->descriptor && !mox_close_without_writing(it->descriptor) && exit_status == 0) {
      report_mox_error(it->shown.c_str());
      exit_status = 1;
    }
    discard_temporary(it->path.c_str());
  }
  extracted.clear();
  discard_temporary(directory.c_str());
}

}  // namespace

void copy_archive(mox_descriptor* input, const char* output_name, const char* output_target,
                  int output_fd) {
  // The input's name outlives its descriptor, for a close that fails.
  const char* input_name = input->file_name;
  mox_descriptor_ptr output(open_output(output_name, output_target, output_fd));
  if (output == nullptr) {
    report_mox_error(output_name);
    exit_status = 1;
    mox_close_without_writing(input);
    return;
  }
  // The members wait beside the output, or in the temporary-file directory when the output
  // is written through a link or is a device (its directory may be the system's).
  const std::string beside =
      output_fd < 0 && mox_output_written_through(mox_look_at_output(output_name))
          ? std::string(temp_directory()) + "archive"
          : std::string(output_name);
  char* made = make_registered_directory(beside.c_str());
  if (made == nullptr) {
    int error = errno;
    char* name = make_temporary_name(beside.c_str());
    cannot_mkdir(name, error);
  }
  std::string directory = made;
  std::free(made);

  output->has_index = input->has_index;
  mox_descriptor* member = next_member(input, nullptr, input_name);
  if (!mox_init_format(output.get(), MOX_FORMAT_ARCHIVE)) {
    report_mox_error(output_name);
    exit_status = 1;
    if (member) mox_close(member);
    output.reset();
    mox_close_without_writing(input);
    discard_temporary(directory.c_str());
    return;
  }

  std::deque<extraction> extracted;
  mox_descriptor** chain = &output->first_member;
  while (exit_status == 0 && member != nullptr) {
    const char* name = member->file_name;
    if (unsafe_member_name(name)) {
      nonfatal_message("%s: refusing to extract a member with an unsafe name",
                       mox_get_archive_filename(member));
      exit_status = 1;
      break;
    }
    std::string path = directory + "/" + name;
    // The member's copy is known by its place in the output archive, which every message
    // about it shows, never by the temporary file that holds it.
    std::string shown = std::string(output_name) + "(" + name + ")";
    struct stat seen;
    if (stat(path.c_str(), &seen) == 0) {
      char* extra = make_registered_directory(path.c_str());
      if (extra == nullptr) {
        int error = errno;
        cannot_mkdir(path.c_str(), error);
      }
      extracted.push_back({extra, nullptr, true, shown});
      path = std::string(extra) + "/" + name;
      std::free(extra);
    }

    // Registered before it exists, so that no moment leaves it behind.
    extracted.push_back({path, nullptr, false, shown});
    register_temporary_file(extracted.back().path.c_str());
    mox_descriptor_ptr member_output(
        open_member_output(path.c_str(), shown.c_str(), output_target));
    struct stat member_stat;
    bool stat_good = false;
    if (preserve_dates) {
      if (member->target->stat_member(*member, &member_stat) != 0)
        nonfatal_message("internal stat error on %s", member->file_name);
      else
        stat_good = true;
    }
    if (member_output == nullptr) {
      report_mox_error(shown.c_str());
      exit_status = 1;
      break;
    }

    bool byte_copy = false;
    bool failed = false;
    if (mox_recognize(member, MOX_FORMAT_OBJECT)) {
      if (!copy_object_file(member, member_output.get())) {
        // A member that could not be read is no member of an unknown architecture.
        if (mox_get_architecture(member) == MOX_ARCH_UNKNOWN &&
            mox_get_error() != MOX_ERROR_SYSTEM_CALL) {
          byte_copy = true;
        } else {
          failed = true;
          discard_output(member_output.release());
        }
      }
      if (!byte_copy && !failed && !close_output(member_output, shown.c_str())) failed = true;
    } else if (mox_get_error() == MOX_ERROR_SYSTEM_CALL) {
      // Not read, so in no format at all.
      report_mox_error(mox_get_archive_filename(member));
      failed = true;
    } else {
      nonfatal_message("Unable to recognise the format of the input file `%s'",
                       mox_get_archive_filename(member));
      byte_copy = true;
    }
    if (byte_copy) {
      // The bytes went through the stream: only its close can still fail, and it reports
      // once, after a copy that did not fail already.
      bool copied = copy_member_bytes(member, member_output.get(), path.c_str(), shown.c_str());
      if (!mox_close_without_writing(member_output.release()) && copied) {
        report_mox_error(shown.c_str());
        copied = false;
      }
      if (!copied) failed = true;
    }
    if (failed) {
      member_output.reset();
      discard_temporary(path.c_str());
      extracted.pop_back();
      exit_status = 1;
      mox_close(member);
      member = nullptr;
      break;
    }

    if (preserve_dates && stat_good) copy_file_times(path.c_str(), &member_stat);
    mox_descriptor* reopened = mox_open_for_reading(extracted.back().path.c_str(), output_target);
    if (reopened == nullptr) {
      report_mox_error(shown.c_str());
      exit_status = 1;
      mox_close(member);
      member = nullptr;
      break;
    }
    extracted.back().descriptor = reopened;
    *chain = reopened;
    chain = &reopened->next_member;

    mox_descriptor* next = next_member(input, member, input_name);
    mox_close(member);
    member = next;
  }
  if (member) mox_close(member);
  *chain = nullptr;

  // An archive that lost a member is not written: it would only be taken back.
  if (exit_status != 0) {
    discard_output(output.release());
  } else if (!write_output_archive(output, output_name, extracted)) {
    exit_status = 1;
  }
  if (!mox_close(input) && exit_status == 0) {
    report_mox_error(input_name);
    exit_status = 1;
  }
  clean_up(extracted, directory);
  release_previous_copy();
}
