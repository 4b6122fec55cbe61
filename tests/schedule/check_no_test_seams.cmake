# Fails when a release build carries the names of the test-only environment variables, which
# would mean it reads them. The test build's library must carry them, which shows the search works.
#   cmake -DRELEASE_DIR=<release build> -DTEST_LIBRARY=<seamed library> -P check_no_test_seams.cmake
# Other subsystems name their own seams and release library:
#   -DSEAMS=<name,name…> (default CORVANTA_TEST_SPLA3_URL) -DRELEASE_LIBRARY=<path in the release tree>

set(pattern "CORVANTA_TEST_[A-Z_]+")

if(NOT SEAMS)
  set(SEAMS CORVANTA_TEST_SPLA3_URL)
endif()
string(REPLACE "," ";" SEAMS "${SEAMS}")
if(NOT RELEASE_LIBRARY)
  set(RELEASE_LIBRARY src/schedule/libcorvanta_schedule.a)
endif()

foreach(seam IN LISTS SEAMS)
  file(STRINGS "${TEST_LIBRARY}" seamed REGEX "${seam}")
  if(NOT seamed)
    message(FATAL_ERROR "${TEST_LIBRARY} lacks ${seam}: the search finds nothing")
  endif()
endforeach()

set(release_files "${RELEASE_DIR}/${RELEASE_LIBRARY}")
if(NOT EXISTS "${release_files}")
  message(FATAL_ERROR "${release_files} is missing: build the release tree first")
endif()
if(EXISTS "${RELEASE_DIR}/corvanta")
  list(APPEND release_files "${RELEASE_DIR}/corvanta")
endif()

foreach(f IN LISTS release_files)
  file(STRINGS "${f}" found REGEX "${pattern}")
  if(found)
    message(FATAL_ERROR "${f} carries test seams: ${found}")
  endif()
  message(STATUS "${f}: no test seam")
endforeach()
