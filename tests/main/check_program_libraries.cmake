# Fails when the program names among the libraries it needs at start one that it should open only
# on first use (libcurl, OpenSSL, libvips), or when its .note.dlopen does not declare each library
# it opens that way.
#   cmake -DPROGRAM=<corvanta> -P check_program_libraries.cmake
execute_process(COMMAND readelf --dynamic --wide ${PROGRAM} OUTPUT_VARIABLE dynamic
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "readelf cannot read ${PROGRAM}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*" needed "${dynamic}")
if(NOT needed MATCHES "libgtk-3")
  message(FATAL_ERROR "${PROGRAM}: no GTK among its libraries, so the search finds nothing")
endif()
foreach(library libcurl libssl libcrypto libvips libwebp)
  if(needed MATCHES "\\[${library}[.-]")
    message(FATAL_ERROR "${PROGRAM} loads ${library} at start")
  endif()
endforeach()

# readelf lists the notes with their owner and type (and exits with 1, since binutils 2.40 knows no
# FDO note type); it prints the JSON descriptions as strings.
execute_process(COMMAND readelf --notes --wide ${PROGRAM} OUTPUT_VARIABLE notes)
execute_process(COMMAND readelf --string-dump=.note.dlopen ${PROGRAM} OUTPUT_VARIABLE strings
                RESULT_VARIABLE strings_status)
if(NOT strings_status EQUAL 0)
  message(FATAL_ERROR "readelf cannot read the notes of ${PROGRAM}")
endif()
string(REGEX MATCHALL "FDO +0x[0-9a-f]+[ \t]+[^\n\t]*0x407c0c0a" fdo_notes "${notes}")
list(LENGTH fdo_notes note_count)
if(NOT notes MATCHES "notes found in: \\.note\\.dlopen" OR NOT note_count EQUAL 4)
  message(FATAL_ERROR "${PROGRAM}: ${note_count} FDO dlopen notes, 4 wanted\n${notes}")
endif()
foreach(soname libcurl.so.4 libcrypto.so.3 libvips.so.42 libwebpmux.so.3)
  string(REGEX MATCH "\"soname\":\\[\"${soname}\"\\]" declared "${strings}")
  if(NOT declared)
    message(FATAL_ERROR "${PROGRAM}: .note.dlopen does not declare ${soname}\n${strings}")
  endif()
endforeach()
message(STATUS "${PROGRAM}: opens libcurl, libcrypto, libvips and libwebpmux on first use, as its .note.dlopen declares")
