# Linking mutated objects with exception frames into programs with the frame lookup table.
oxa_fuzz(link_frames SOURCES ${CMAKE_CURRENT_LIST_DIR}/link_frames.cc
         ${PROJECT_SOURCE_DIR}/tests/tools/link/mox_link_driver.cc LIBS mox
         MALLOC_LIMIT_MB 256)
