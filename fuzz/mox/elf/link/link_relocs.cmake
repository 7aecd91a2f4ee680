# Linking mutated objects into programs: relocations.
oxa_fuzz(link_relocs SOURCES ${CMAKE_CURRENT_LIST_DIR}/link_relocs.cc
         ${PROJECT_SOURCE_DIR}/tests/tools/link/mox_link_driver.cc LIBS mox
         MALLOC_LIMIT_MB 256)
