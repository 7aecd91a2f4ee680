# DWARF 1 line lookups over hostile ".debug" and ".line" sections.
oxa_fuzz(dwarf1 SOURCES ${CMAKE_CURRENT_LIST_DIR}/dwarf1.cc LIBS mox)
