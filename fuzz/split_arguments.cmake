# Word splitting and "@file" expansion of the support library.
oxa_fuzz(split_arguments SOURCES ${PROJECT_SOURCE_DIR}/fuzz/split_arguments.cc LIBS support)
