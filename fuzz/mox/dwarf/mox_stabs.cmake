# Stabs line lookup of the object-file library over hostile ".stab"/".stabstr" contents.
oxa_fuzz(mox_stabs SOURCES ${CMAKE_CURRENT_LIST_DIR}/mox_stabs.cc LIBS mox)
