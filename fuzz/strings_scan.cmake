# The strings scanners, the one-byte block scanner checked against the character scanner.
oxa_fuzz(strings_scan
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/strings_scan.cc
          ${PROJECT_SOURCE_DIR}/questry/strings/string_scan.cc
          ${PROJECT_SOURCE_DIR}/questry/strings/byte_runs.cc
          ${PROJECT_SOURCE_DIR}/questry/strings/printable_masks.cc
          ${PROJECT_SOURCE_DIR}/questry/strings/string_output.cc
  LIBS support)
