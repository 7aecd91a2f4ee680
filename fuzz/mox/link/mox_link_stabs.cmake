# Stabs merging of a link over hostile ".stab"/".stabstr" contents of several inputs.
oxa_fuzz(mox_link_stabs SOURCES ${CMAKE_CURRENT_LIST_DIR}/mox_link_stabs.cc LIBS mox)
