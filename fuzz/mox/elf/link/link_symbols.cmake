# Linking mutated objects: symbols, sections, groups.
oxa_fuzz(link_symbols SOURCES ${CMAKE_CURRENT_LIST_DIR}/link_symbols.cc
         ${PROJECT_SOURCE_DIR}/tests/tools/link/mox_link_driver.cc LIBS mox
         MALLOC_LIMIT_MB 256)
