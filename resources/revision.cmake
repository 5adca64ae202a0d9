# Run at every build (cmake -P): writes the 40-digit revision of the sources to OUTPUT,
# touching the file only when the revision changed, so that nothing downstream is
# rebuilt for an unchanged revision.
#
#   -DSOURCE_DIR=<top of the sources> -DOUTPUT=<file> [-DOVERRIDE=<40 hex digits>]
#
# OVERRIDE (the cache variable KESTRUN_SOURCE_REVISION) is for builds from sources that
# are not a git checkout, such as an exported archive; its digits are used as given.

if(OVERRIDE)
  set(revision "${OVERRIDE}")
  set(origin "KESTRUN_SOURCE_REVISION")
else()
  set(origin "git -C ${SOURCE_DIR} rev-parse HEAD")
  find_program(GIT_EXECUTABLE git)
  if(NOT GIT_EXECUTABLE)
    message(FATAL_ERROR
      "Cannot build Tarvo.Kestrun: git was not found, and the version block needs the "
      "revision of the sources. Build from a git checkout with git installed, or set "
      "KESTRUN_SOURCE_REVISION to the 40-digit revision of these sources.")
  endif()
  execute_process(
    COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --show-toplevel HEAD
    RESULT_VARIABLE status
    OUTPUT_VARIABLE output
    ERROR_VARIABLE error
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REPLACE "\n" ";" output "${output}")
  list(LENGTH output count)
  set(toplevel "")
  if(status EQUAL 0 AND count EQUAL 2)
    list(GET output 0 toplevel)
    list(GET output 1 revision)
    file(REAL_PATH "${toplevel}" toplevel)
  endif()
  file(REAL_PATH "${SOURCE_DIR}" source_dir)
  # A checkout further up (sources unpacked inside another repository) does not count.
  if(NOT toplevel STREQUAL source_dir)
    string(STRIP "${error}" error)
    message(FATAL_ERROR
      "Cannot build Tarvo.Kestrun: ${SOURCE_DIR} is not a git checkout with a commit, "
      "so there is no source revision for the version block. Build from a git checkout, "
      "or set KESTRUN_SOURCE_REVISION to the 40-digit revision of these sources.\n${error}")
  endif()
endif()

string(LENGTH "${revision}" length)
if(NOT revision MATCHES "^[0-9a-f]+$" OR NOT length EQUAL 40)
  message(FATAL_ERROR
    "Cannot build Tarvo.Kestrun: ${origin} gave \"${revision}\", not a revision of "
    "40 lower-case hexadecimal digits.")
endif()

set(previous "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
endif()
if(NOT previous STREQUAL "${revision}\n")
  file(WRITE "${OUTPUT}" "${revision}\n")
endif()
