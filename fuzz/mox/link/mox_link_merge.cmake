# Merging hostile mergeable sections (strings and constants) of several inputs.
oxa_fuzz(mox_link_merge SOURCES ${CMAKE_CURRENT_LIST_DIR}/mox_link_merge.cc LIBS mox)
