oxa_fuzz(demangle_v3 SOURCES ${CMAKE_CURRENT_LIST_DIR}/demangle_v3.cc LIBS demangle)
