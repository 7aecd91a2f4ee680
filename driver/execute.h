// Running commands: the argument buffer that spec expansion fills, the pipeline it describes,
// and the export of the live switches to the sub-programs.
#pragma once

#include <string>
#include <vector>

extern std::vector<std::string> argbuf;
extern bool collect_options_stale;   // set when a switch is added or removed

void argbuf_clear();
void argbuf_append(const std::string& word, bool delete_always, bool delete_failure);
void export_collect_options();
const std::string& collect_options_text();
int run_commands();
// Harnesses may run the argument buffer their own way instead of starting programs.
extern int (*command_runner_hook)();

enum spawn_flags { SPAWN_FIRST = 1, SPAWN_LAST = 2, SPAWN_SEARCH_PATH = 4, SPAWN_VERBOSE = 8 };

// Starts one member of a pipeline; *pipe_read carries the read end between members.
int spawn_pipeline_member(const char* program, char* const* argv, const char* driver_name,
                          const char** errmsg_fmt, const char** errmsg_arg, int flags,
                          int* pipe_read);
