# Compiles SOURCE, a file of one #include of HEADER, with the include folders listed in FLAGS,
# and fails unless the compiler refuses it because HEADER is not found: a header of a room the
# library may not use must be out of its reach. Touches STAMP when it is.
#
#   cmake -DCOMPILER=c++ -DFLAGS=probe.flags -DSOURCE=probe.cpp -DHEADER=room/header.h
#         -DSTAMP=probe.refused -P SorvaneRefusedInclude.cmake

execute_process(COMMAND "${COMPILER}" "@${FLAGS}" -std=c++17 -fsyntax-only "${SOURCE}"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)

string(REPLACE "." "\\." pattern "${HEADER}")
if(status EQUAL 0)
    message(FATAL_ERROR "${SOURCE} compiles: ${HEADER} is reachable from a room that may not use it")
elseif(NOT output MATCHES "${pattern}: No such file or directory" AND NOT output MATCHES "'${pattern}' file not found")
    message(FATAL_ERROR "${SOURCE}: the compiler reached ${HEADER}, or failed before looking for it:\n${output}")
endif()
file(TOUCH "${STAMP}")
