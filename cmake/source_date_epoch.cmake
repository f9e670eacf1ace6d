# The one moment every dated file of a build carries, so that two builds of
# the same commit give the same bytes: SOURCE_DATE_EPOCH when the caller sets
# it (as Debian's builders do), else the commit's time, else (a tree without
# git) the time of the top CMakeLists.txt as the unpacked sources keep it.
# In: VELMOX_SOURCE_DIR. Out: VELMOX_SOURCE_DATE_EPOCH.
set(VELMOX_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
if(NOT VELMOX_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  set(VELMOX_SOURCE_DATE_EPOCH "")
  find_program(VELMOX_GIT git)
  if(VELMOX_GIT)
    execute_process(COMMAND ${VELMOX_GIT} -C ${VELMOX_SOURCE_DIR} log -1 --format=%ct
      OUTPUT_VARIABLE VELMOX_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE git_status)
    if(NOT git_status EQUAL 0 OR NOT VELMOX_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
      set(VELMOX_SOURCE_DATE_EPOCH "")
    endif()
  endif()
  if(VELMOX_SOURCE_DATE_EPOCH STREQUAL "")
    file(TIMESTAMP ${VELMOX_SOURCE_DIR}/CMakeLists.txt VELMOX_SOURCE_DATE_EPOCH "%s" UTC)
  endif()
endif()
