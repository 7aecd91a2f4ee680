oxa_fuzz(demangle_ada SOURCES ${PROJECT_SOURCE_DIR}/fuzz/demangle_ada.cc LIBS demangle)
