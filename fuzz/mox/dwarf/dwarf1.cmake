# DWARF 1 line lookups over hostile ".debug" and ".line" sections.
oxa_fuzz(dwarf1 SOURCES ${PROJECT_SOURCE_DIR}/fuzz/dwarf1.cc LIBS mox)
