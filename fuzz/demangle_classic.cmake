oxa_fuzz(demangle_classic SOURCES ${CMAKE_CURRENT_LIST_DIR}/demangle_classic.cc LIBS demangle)
