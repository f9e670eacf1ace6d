# Build step, run at every build: the moment the build's dated files carry
# (see source_date_epoch.cmake), written to VELMOX_DATE_FILE only when it
# changed, so that what depends on the file is made again exactly then: a
# new commit, or a SOURCE_DATE_EPOCH given to a tree built without it.
# In: VELMOX_SOURCE_DIR, VELMOX_DATE_FILE.
include(${CMAKE_CURRENT_LIST_DIR}/source_date_epoch.cmake)
set(old "")
if(EXISTS "${VELMOX_DATE_FILE}")
  file(READ "${VELMOX_DATE_FILE}" old)
endif()
if(NOT old STREQUAL "${VELMOX_SOURCE_DATE_EPOCH}\n")
  file(WRITE "${VELMOX_DATE_FILE}" "${VELMOX_SOURCE_DATE_EPOCH}\n")
endif()
