// Replays a fuzz corpus through a harness without libFuzzer: every regular file under the
// directories (or the files) named on the command line is fed to LLVMFuzzerTestOneInput once.
// The sanitizers of the test build turn any fault into a failing exit, and so does a call to
// exit from inside the harness, which would otherwise end the replay early, passing or
// failing without a word about the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

#ifdef OXA_REPLAY_MALLOC_LIMIT_MB
#define OXA_TEXT(x) #x
#define OXA_TEXT_OF(x) OXA_TEXT(x)
// The harness's allocation limit, which its fuzzing runs give libFuzzer: the address
// sanitizer reports any single allocation above it as a fault. ASAN_OPTIONS adds to this.
extern "C" const char* __asan_default_options() {
  return "max_allocation_size_mb=" OXA_TEXT_OF(OXA_REPLAY_MALLOC_LIMIT_MB);
}
#endif

namespace fs = std::filesystem;

// The input being replayed; empty between inputs.
static std::string current_input;

static void stop_if_inside_harness() {
  if (current_input.empty()) return;
  fprintf(stderr, "replay: the harness exited while running %s\n", current_input.c_str());
  abort();
}

static void replay_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A heap copy of exactly the input size, so the address sanitizer sees overruns.
  std::vector<uint8_t> data(bytes.begin(), bytes.end());
  current_input = path.string();
  LLVMFuzzerTestOneInput(data.empty() ? nullptr : data.data(), data.size());
  current_input.clear();
}

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  // Registered after the harness's own set-up, so it runs before any exit handler that set-up
  // registered (a work directory's removal).
  atexit(stop_if_inside_harness);
  size_t count = 0;
  for (int i = 1; i < argc; ++i) {
    fs::path root(argv[i]);
    std::error_code ec;
    if (fs::is_directory(root, ec)) {
      std::vector<fs::path> files;
      for (auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files.push_back(entry.path());
      std::sort(files.begin(), files.end());
      for (auto& f : files) { replay_file(f); ++count; }
    } else if (fs::is_regular_file(root, ec)) {
      replay_file(root);
      ++count;
    }
  }
  std::printf("replayed %zu inputs\n", count);
  return 0;
}
