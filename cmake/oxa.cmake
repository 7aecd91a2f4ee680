# Helper functions shared by every subsystem's CMakeLists.txt.

# Adds every immediate subdirectory of DIR that has a CMakeLists.txt.
function(oxa_add_subdirectories dir)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${dir} ${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(EXISTS ${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

# oxa_library(NAME SOURCES ... LIBS ... DEFINES ...): one subsystem library. Its sources build
# into the object library NAME_objects; NAME is an interface target that hands those objects,
# and those of the libraries it uses, to every program that links it. No archive is made.
function(oxa_library name)
  cmake_parse_arguments(L "" "" "SOURCES;LIBS;DEFINES" ${ARGN})
  add_library(${name}_objects OBJECT ${L_SOURCES})
  target_compile_definitions(${name}_objects PRIVATE ${L_DEFINES})
  add_library(${name} INTERFACE)
  target_sources(${name} INTERFACE $<TARGET_OBJECTS:${name}_objects>)
  target_link_libraries(${name} INTERFACE ${L_LIBS})
endfunction()

# oxa_tool(NAME SOURCES ... LIBS ... [NOT_INSTALLED] [DRIVER]): one deliverable, built into
# bin/. It installs as cross tools do: PREFIX/bin/<target>-NAME, so that it never shadows the
# host's own program of that name, and NAME in PREFIX/<target>/bin/. NOT_INSTALLED marks the
# host build of a program meant for the target. DRIVER marks the compiler driver, which
# installs only in PREFIX/bin/: the target directory holds the binary tools, and a driver there
# would look for its compiler and assembler relative to that directory, where none are.
function(oxa_tool name)
  cmake_parse_arguments(T "NOT_INSTALLED;DRIVER" "" "SOURCES;LIBS;DEFINES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  target_compile_definitions(${name} PRIVATE ${T_DEFINES})
  if(NOT T_NOT_INSTALLED)
    install(PROGRAMS $<TARGET_FILE:${name}> DESTINATION bin RENAME ${OXA_DEFAULT_TARGET}-${name})
    if(NOT T_DRIVER)
      install(PROGRAMS $<TARGET_FILE:${name}> DESTINATION ${OXA_DEFAULT_TARGET}/bin)
    endif()
  endif()
endfunction()

# oxa_test_program(NAME SOURCES ... LIBS ...): a program the tests run (not installed).
function(oxa_test_program name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;DEFINES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  target_compile_definitions(${name} PRIVATE ${T_DEFINES})
endfunction()

# oxa_unit_test(NAME SOURCES ... LIBS ...): a GoogleTest program registered with CTest.
function(oxa_unit_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;DEFINES;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE ${T_DEFINES}
    OXA_SOURCE_DIR="${PROJECT_SOURCE_DIR}" OXA_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures"
    OXA_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME unit/${name} COMMAND ${name})
  if(T_ENV)
    set_tests_properties(unit/${name} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
endfunction()
