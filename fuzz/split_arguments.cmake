# Word splitting and "@file" expansion of the support library.
oxa_fuzz(split_arguments SOURCES ${CMAKE_CURRENT_LIST_DIR}/split_arguments.cc LIBS support)
