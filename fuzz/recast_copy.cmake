# The copy tool's whole copy (recognition, object and archive copy, output writing) over one
# input file.
if(TARGET recast_engine)
  oxa_fuzz(recast_copy SOURCES ${CMAKE_CURRENT_LIST_DIR}/recast_copy.cc LIBS recast_engine
           MALLOC_LIMIT_MB 256)
endif()
