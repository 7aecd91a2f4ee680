# The driver's spec language (spec texts come from specs files).
oxa_fuzz(driver_spec_language SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver_spec_language.cc
         LIBS kpl_variant_c kpl_core)
