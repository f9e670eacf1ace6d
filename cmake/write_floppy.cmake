# Build step: the floppy image, its dates taken from the commit (see
# source_date_epoch.cmake) rather than from the build's clock.
# In: VELMOX_SOURCE_DIR, VELMOX_FLOPPY_WRITER, VELMOX_FLOPPY_IMAGE, VELMOX_FLOPPY_FILES.
include(${CMAKE_CURRENT_LIST_DIR}/source_date_epoch.cmake)
set(ENV{SOURCE_DATE_EPOCH} ${VELMOX_SOURCE_DATE_EPOCH})
execute_process(COMMAND ${VELMOX_FLOPPY_WRITER} ${VELMOX_FLOPPY_IMAGE} ${VELMOX_FLOPPY_FILES} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "velmox-floppy failed (${status})")
endif()
