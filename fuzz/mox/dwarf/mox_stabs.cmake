# Stabs line lookup of the object-file library over hostile ".stab"/".stabstr" contents.
oxa_fuzz(mox_stabs SOURCES ${PROJECT_SOURCE_DIR}/fuzz/mox_stabs.cc LIBS mox)
