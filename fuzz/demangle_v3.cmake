oxa_fuzz(demangle_v3 SOURCES ${PROJECT_SOURCE_DIR}/fuzz/demangle_v3.cc LIBS demangle)
