// Pieces shared by the files of the classic demangler: the operator table, the marker
// characters, counts, the remembered-text arrays of the work record and the readers of
// types, argument lists, qualified names and templates.
#pragma once

#include <cstddef>

#include "support/demangle/classic_demangle.h"
#include "support/demangle/classic_string.h"

struct classic_operator {
  const char* code;
  const char* text;
  int flags;
};

inline constexpr int classic_operator_count = 79;
extern const classic_operator classic_operator_table[classic_operator_count];
const classic_operator* classic_operator_by_code(const char* code, size_t length);
// The row whose code is the longest prefix of `text`, or null.
const classic_operator* classic_operator_at_start(const char* text);

// "$" and "."; the first can be replaced.
extern char classic_marker_text[4];
bool is_classic_marker(char c);
// A counted name that stands for the anonymous namespace: "_GLOBAL_", a marker, "N", a marker.
bool is_anonymous_namespace_name(const char* text, size_t length);

// Style tests on a work record's option word.
inline bool style_auto_or_oxa(const classic_work* w) {
  return (w->options & (DEMANGLE_STYLE_AUTO | DEMANGLE_STYLE_OXA)) != 0;
}
inline bool style_lucid(const classic_work* w) { return (w->options & DEMANGLE_STYLE_LUCID) != 0; }
inline bool style_arm(const classic_work* w) { return (w->options & DEMANGLE_STYLE_ARM) != 0; }
inline bool style_hp(const classic_work* w) { return (w->options & DEMANGLE_STYLE_HP) != 0; }
inline bool style_edg(const classic_work* w) { return (w->options & DEMANGLE_STYLE_EDG) != 0; }
inline bool style_cfront_family(const classic_work* w) {
  return (w->options & (DEMANGLE_STYLE_LUCID | DEMANGLE_STYLE_ARM | DEMANGLE_STYLE_HP |
                        DEMANGLE_STYLE_EDG)) != 0;
}
inline bool java_names(const classic_work* w) { return (w->options & DEMANGLE_JAVA) != 0; }
inline const char* scope_separator(const classic_work* w) { return java_names(w) ? "." : "::"; }

// Counts: -1 when there is none or it does not fit a 32-bit signed value.
int consume_count(const char** p);
int consume_count_with_underscores(const char** p);
int consume_short_count(const char** p);

// Nesting of the engine's recursive readers, kept across re-entry through the front.
extern int classic_depth;
struct classic_depth_guard {
  bool ok;
  classic_depth_guard() : ok(++classic_depth <= demangle_depth_limit) {}
  ~classic_depth_guard() { --classic_depth; }
};

// Steps (types read, arguments repeated) left for the name being demangled, across all of
// its separator tries and re-entries; set by the outermost call. Hostile repeat counts and
// retries otherwise multiply into minutes of work for one word.
extern long classic_budget;
inline bool classic_spend() { return --classic_budget >= 0; }

// Remembered texts: mangled substrings, read again when referred to.
bool remember_type(classic_work* w, const char* start, size_t length);
void remember_k(classic_work* w, const char* start, size_t length);
void remember_b(classic_work* w, const char* start, size_t length);
struct classic_marks {
  int types, k, b, template_args;
};
classic_marks classic_mark(const classic_work* w);
void classic_truncate(classic_work* w, classic_marks marks);

bool classic_do_type(classic_work* w, const char** p, classic_string* result);
bool classic_do_arg(classic_work* w, const char** p, classic_string* result);
bool classic_demangle_args(classic_work* w, const char** p, classic_string* declp);
bool classic_demangle_qualified(classic_work* w, const char** p, classic_string* result,
                                bool is_function_name, bool append);
bool classic_demangle_template(classic_work* w, const char** p, classic_string* name,
                               classic_string* raw_name, bool is_type, bool remember);
// A counted class name, printed with its template arguments when it is a template instance.
// `plain`, when given, receives the name without them: what a constructor or destructor of
// the class is called.
bool classic_demangle_class_name(classic_work* w, const char** p, classic_string* name,
                                 classic_string* plain = nullptr);
bool classic_cfront_template(classic_work* w, const char** p, size_t name_length,
                             classic_string* result, classic_string* plain = nullptr);
// At an "X" after a name: the HP template arguments, appended as "<...>".
bool classic_hp_template_args(classic_work* w, const char** p, classic_string* out);
