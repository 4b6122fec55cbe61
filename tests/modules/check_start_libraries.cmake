# Fails when the program names a library among those it needs at start that it should load only on
# first use (libcurl, OpenSSL, libvips): they belong in the modules of src/modules.
#   cmake -DPROGRAM=<corvanta> -P check_start_libraries.cmake
execute_process(COMMAND readelf --dynamic --wide ${PROGRAM} OUTPUT_VARIABLE dynamic
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "readelf cannot read ${PROGRAM}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*" needed "${dynamic}")
if(NOT needed MATCHES "libgtk-3")
  message(FATAL_ERROR "${PROGRAM}: no GTK among its libraries, so the search finds nothing")
endif()
foreach(library libcurl libssl libcrypto libvips)
  if(needed MATCHES "\\[${library}[.-]")
    message(FATAL_ERROR "${PROGRAM} loads ${library} at start")
  endif()
endforeach()
message(STATUS "${PROGRAM}: no library that loads on first use")
