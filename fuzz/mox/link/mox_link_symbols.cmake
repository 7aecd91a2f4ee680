# Adding symbol lists taken from the input to a generic link table.
oxa_fuzz(mox_link_symbols SOURCES ${CMAKE_CURRENT_LIST_DIR}/mox_link_symbols.cc LIBS mox)
