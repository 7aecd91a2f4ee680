oxa_fuzz(demangle_ada SOURCES ${CMAKE_CURRENT_LIST_DIR}/demangle_ada.cc LIBS demangle)
