# Linking mutated objects and shared objects into shared objects and dynamic programs.
oxa_fuzz(link_dynamic SOURCES ${CMAKE_CURRENT_LIST_DIR}/link_dynamic.cc
         ${PROJECT_SOURCE_DIR}/tests/tools/link/mox_link_driver.cc LIBS mox
         MALLOC_LIMIT_MB 256)
