# The driver's specs-file reader.
oxa_fuzz(driver_specs_file SOURCES ${PROJECT_SOURCE_DIR}/fuzz/driver_specs_file.cc
         LIBS kpl_variant_c kpl_core)
