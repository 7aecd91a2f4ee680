oxa_fuzz(demangle_classic SOURCES ${PROJECT_SOURCE_DIR}/fuzz/demangle_classic.cc LIBS demangle)
