# Adding symbol lists taken from the input to a generic link table.
oxa_fuzz(mox_link_symbols SOURCES ${PROJECT_SOURCE_DIR}/fuzz/mox_link_symbols.cc LIBS mox)
