# DWARF 2 line, function and symbol-line lookups over hostile debugging sections.
oxa_fuzz(dwarf2_lines SOURCES ${CMAKE_CURRENT_LIST_DIR}/dwarf2_lines.cc LIBS mox)
