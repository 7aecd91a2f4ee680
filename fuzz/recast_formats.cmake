# The copy tool's copy of one input file to each of its other output formats: Intel hex,
# Tektronix hex, raw binary and S-records in their record settings.
if(TARGET recast_engine)
  oxa_fuzz(recast_formats SOURCES ${CMAKE_CURRENT_LIST_DIR}/recast_formats.cc LIBS recast_engine)
endif()
