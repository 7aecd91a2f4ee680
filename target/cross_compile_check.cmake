# Compiles the port tool for big-endian ARM with warnings as errors, then
# checks that the object really is a 32-bit big-endian ARM ELF file.
# Run with: cmake -DCLANG=... -DSOURCE=... -DOUTPUT=... -P cross_compile_check.cmake

set(sysroot /usr/arm-linux-gnueabi)
if(NOT EXISTS ${sysroot}/include/stdio.h)
  message(FATAL_ERROR "the ARM C headers are missing (Debian package libc6-dev-armel-cross)")
endif()
file(REMOVE ${OUTPUT})
execute_process(
  COMMAND ${CLANG} --target=armeb-linux-gnueabi --sysroot=${sysroot} -O2
          -Wall -Wextra -Werror -Werror=format -c ${SOURCE} -o ${OUTPUT}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the big-endian ARM compile failed (${result})")
endif()

# e_ident: magic, class 1 (32-bit), data 2 (big-endian); e_machine 40 (ARM), big-endian.
file(READ ${OUTPUT} ident LIMIT 20 HEX)
string(SUBSTRING "${ident}" 0 12 head)
string(SUBSTRING "${ident}" 36 4 machine)
if(NOT head STREQUAL "7f454c460102" OR NOT machine STREQUAL "0028")
  message(FATAL_ERROR "not a 32-bit big-endian ARM object: ${ident}")
endif()
message(STATUS "big-endian ARM object: ${OUTPUT}")
