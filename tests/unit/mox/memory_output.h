// A writable in-memory descriptor of a given target, for tests that look at written bytes.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "mox/descriptor.h"
#include "mox/target.h"

struct MemoryOutput {
  mox_descriptor* d;

  explicit MemoryOutput(const mox_target_vector* target, const char* name = "out.o") {
    d = _mox_new_descriptor();
    d->target = target;
    d->file_name = name;
    mox_make_writable(d);
  }
  ~MemoryOutput() { mox_close_without_writing(d); }
  MemoryOutput(const MemoryOutput&) = delete;
  MemoryOutput& operator=(const MemoryOutput&) = delete;

  std::vector<uint8_t> bytes() const {
    const mox_memory_buffer* memory = std::get<mox_memory_buffer*>(d->stream);
    return {memory->buffer, memory->buffer + memory->byte_count};
  }
};
