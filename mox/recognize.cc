// Format recognition: a named target is asked first, then every listed vector; the default
// target wins at once, an archive whose members only one vector understands is taken as that
// vector's archive, an associated vector settles an ambiguity, and anything unexpected from a
// recognizer ends the search.

#include "mox/recognize.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/file_io.h"
#include "mox/state.h"
#include "mox/target.h"
#include "mox/targets.h"

namespace {

// A recognizer that matches leaves what it built (sections, format data) in the descriptor,
// and a search for an object or a core can still fail after one has: a later target could
// not read the file, or several matched. The descriptor then goes back to its original
// target, and must not keep the sections the matching target built, whose records the
// original target's operations would misread. So such a search on a descriptor that holds
// nothing yet saves that empty state first; on failure the last matching target releases
// what it built and the empty state comes back. (An archive's record is the same whichever
// target reads it, and stays for the close to release, as a candidate's does.)
struct recognition_start {
  mox_saved_state state{};
  bool saved = false;
  const mox_target_vector* holder = nullptr;  // the target whose match the descriptor holds

  bool save(mox_descriptor* d, mox_format format) {
    if (format == MOX_FORMAT_ARCHIVE || d->first_section != nullptr ||
        d->private_data != nullptr) {
      return true;
    }
    if (!mox_state_save(d, &state)) return false;
    saved = true;
    state.marker = mox_alloc(d, 1);
    return state.marker != nullptr;
  }
  // On failure: the holder's match is given up, keeping the error that ended the search.
  void undo(mox_descriptor* d, mox_format format) {
    if (!saved) return;
    saved = false;
    if (holder == nullptr) {
      mox_state_discard(d, &state);
      return;
    }
    mox_error_code code = mox_get_error();
    int saved_errno = errno;
    d->target = holder;
    d->format = format;
    holder->release_format_data(*d);
    mox_state_restore(d, &state);
    mox_set_error(code);
    errno = saved_errno;
  }
  void keep(mox_descriptor* d) {
    if (saved) mox_state_discard(d, &state);
    saved = false;
  }
};

// Puts the descriptor back as it was before the attempt.
bool fail_recognition(mox_descriptor* d, mox_format format, const mox_target_vector* original,
                      const mox_target_vector** scratch, recognition_start& start) {
  start.undo(d, format);
  d->target = original;
  d->format = MOX_FORMAT_UNKNOWN;
  free(scratch);
  return false;
}

}  // namespace

bool _mox_recognize_in(mox_descriptor* d, mox_format format, const char*** out,
                       const mox_recognition_lists& lists) {
  if ((d->direction != MOX_DIRECTION_READ && d->direction != MOX_DIRECTION_BOTH) ||
      d->format < MOX_FORMAT_UNKNOWN || d->format > MOX_FORMAT_CORE) {
    mox_set_error(MOX_ERROR_INVALID_OPERATION);
    return false;
  }
  if (d->format != MOX_FORMAT_UNKNOWN) return d->format == format;

  const mox_target_vector* original = d->target;
  const int n = lists.target_count;
  const mox_target_vector** scratch = nullptr;
  if (out != nullptr) {
    *out = nullptr;
    scratch = static_cast<const mox_target_vector**>(calloc(2 * n, sizeof *scratch));
    if (scratch == nullptr) {
      mox_set_error(MOX_ERROR_MEMORY_EXHAUSTED);
      return false;
    }
  }
  recognition_start start;
  if (!start.save(d, format)) return fail_recognition(d, format, original, scratch, start);
  d->format = format;

  const mox_target_vector* match = nullptr;
  bool named = !d->target_is_default;
  if (named) {
    if (mox_seek(d, 0, SEEK_SET) != 0) {
      return fail_recognition(d, format, original, scratch, start);
    }
    mox_set_error(MOX_ERROR_WRONG_FORMAT);
    match = original->recognize[format](*d);
    if (match != nullptr) goto success;
    // A named target that could not read the file ends the search with the reason, as any
    // other target does: the next targets would only hide it behind "not recognized".
    if (mox_get_error() == MOX_ERROR_SYSTEM_CALL) {
      return fail_recognition(d, format, original, scratch, start);
    }
    if (format == MOX_FORMAT_ARCHIVE && original == lists.raw_binary) {
      fail_recognition(d, format, original, scratch, start);
      mox_set_error(MOX_ERROR_FORMAT_NOT_RECOGNIZED);
      return false;
    }
  }

  {
    int match_count = 0;
    int archive_count = 0;
    const mox_target_vector* archive_candidate = nullptr;
    for (const mox_target_vector* const* entry = lists.targets; *entry != nullptr; ++entry) {
      const mox_target_vector* vector = *entry;
      if (vector == lists.raw_binary || (named && vector == original)) continue;
      d->target = vector;
      if (mox_seek(d, 0, SEEK_SET) != 0) {
        return fail_recognition(d, format, original, scratch, start);
      }
      mox_set_error(MOX_ERROR_WRONG_FORMAT);
      const mox_target_vector* result = vector->recognize[format](*d);
      if (result != nullptr) {
        start.holder = vector;
        if (result == lists.default_target) {
          match = result;
          goto success;
        }
        match = result;
        if (scratch != nullptr && match_count < n) scratch[match_count] = result;
        ++match_count;
        continue;
      }
      mox_error_code code = mox_get_error();
      if (code == MOX_ERROR_ARCHIVE_MEMBER_WRONG_FORMAT || code == MOX_ERROR_FORMAT_AMBIGUOUS) {
        if (archive_candidate != lists.default_target) archive_candidate = vector;
        if (scratch != nullptr && archive_count < n) scratch[n + archive_count] = vector;
        ++archive_count;
      } else if (code != MOX_ERROR_WRONG_FORMAT) {
        return fail_recognition(d, format, original, scratch, start);
      }
    }

    if (match_count == 0) {
      match = archive_candidate;
      if (archive_candidate != nullptr && archive_candidate == lists.default_target) {
        match_count = 1;
      } else {
        match_count = archive_count;
        if (scratch != nullptr && match_count > 1) {
          for (int i = 0; i < match_count && i < n; ++i) scratch[i] = scratch[n + i];
        }
      }
    }

    if (out != nullptr && match_count > 1 && lists.associated != nullptr) {
      for (const mox_target_vector* const* a = lists.associated; *a != nullptr; ++a) {
        int i = match_count < n ? match_count : n;
        while (--i >= 0 && scratch[i] != *a) {
        }
        if (i >= 0) {
          match = *a;
          match_count = 1;
          break;
        }
      }
    }

    if (match_count == 1) goto success;

    fail_recognition(d, format, original, nullptr, start);
    if (match_count == 0) {
      mox_set_error(MOX_ERROR_FORMAT_NOT_RECOGNIZED);
      free(scratch);
      return false;
    }
    mox_set_error(MOX_ERROR_FORMAT_AMBIGUOUS);
    if (out != nullptr) {
      int listed = match_count < n ? match_count : n;
      auto* names = static_cast<const char**>(calloc(listed + 1, sizeof(const char*)));
      if (names != nullptr) {
        for (int i = 0; i < listed; ++i) names[i] = scratch[i]->name;
        *out = names;
      }
    }
    free(scratch);
    return false;
  }

success:
  start.keep(d);
  d->target = match;
  free(scratch);
  if (d->direction == MOX_DIRECTION_BOTH) d->output_started = true;
  return true;
}

bool mox_recognize_with_matches(mox_descriptor* d, mox_format format, const char*** out) {
  mox_recognition_lists lists = {mox_target_list, mox_target_list_count, mox_default_target(),
                                 mox_associated_target_list, &binary_vec};
  return _mox_recognize_in(d, format, out, lists);
}

bool mox_recognize(mox_descriptor* d, mox_format format) {
  return mox_recognize_with_matches(d, format, nullptr);
}

bool mox_init_format(mox_descriptor* d, mox_format format) {
  if (d->direction == MOX_DIRECTION_READ || d->direction == MOX_DIRECTION_BOTH ||
      d->format < MOX_FORMAT_UNKNOWN || d->format > MOX_FORMAT_CORE) {
    mox_set_error(MOX_ERROR_INVALID_OPERATION);
    return false;
  }
  if (d->format != MOX_FORMAT_UNKNOWN) return d->format == format;
  d->format = format;
  if (!d->target->init_format[format](*d)) {
    d->format = MOX_FORMAT_UNKNOWN;
    return false;
  }
  return true;
}

const char* mox_format_name(int format) {
  switch (format) {
    case MOX_FORMAT_UNKNOWN: return "unknown";
    case MOX_FORMAT_OBJECT: return "object";
    case MOX_FORMAT_ARCHIVE: return "archive";
    case MOX_FORMAT_CORE: return "core";
    default: return "invalid";
  }
}

void mox_library_init() {}
