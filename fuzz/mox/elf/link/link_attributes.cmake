# Linking mutated objects: e_flags and build attributes merged.
oxa_fuzz(link_attributes SOURCES ${CMAKE_CURRENT_LIST_DIR}/link_attributes.cc
         ${PROJECT_SOURCE_DIR}/tests/tools/link/mox_link_driver.cc LIBS mox)
