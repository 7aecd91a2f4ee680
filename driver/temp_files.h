// Temporary files of the driver and the two lists of files to delete: always (at the end of
// the run) and on failure (outputs of a compilation that failed). The fatal-signal handler
// removes both lists, so the lists are changed only with those signals blocked.
#pragma once

#include <string>

const std::string& temp_directory();
// Makes an empty file "ccXXXXXX<suffix>" in the temporary directory; it is on the always-delete
// list from the moment it exists, whatever words its name later becomes part of.
std::string create_temp_file(const char* suffix);

void queue_temp_file(const std::string& name, bool delete_always, bool delete_failure);
void remove_if_regular_file(const char* name);
void remove_temp_files();
void remove_failure_files();
void clear_failure_queue();
void install_fatal_signal_handlers();
void on_fatal_signal(int signum);
