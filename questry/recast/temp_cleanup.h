// Temporary files and directories that must not outlive the run: each is registered when it
// is made and removed when it is dropped, and whatever is still registered when the process
// ends through a fatal message is removed by the exit hook.
#pragma once

void register_temporary_file(const char* path);
void register_temporary_directory(const char* path);
// Forgets the path without touching it (it was renamed or is to be kept).
void forget_temporary(const char* path);
// Removes the path (file or empty directory) and forgets it.
void remove_temporary(const char* path);
// Installs the exit hook; called once at start-up.
void install_temporary_cleanup();
