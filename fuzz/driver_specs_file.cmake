# The driver's specs-file reader.
oxa_fuzz(driver_specs_file SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver_specs_file.cc
         LIBS kpl_variant_c kpl_core)
