# Build step: the floppy image, its dates the build's one moment (the file
# date_stamp.cmake writes) rather than the build's clock.
# In: VELMOX_DATE_FILE, VELMOX_FLOPPY_WRITER, VELMOX_FLOPPY_IMAGE, VELMOX_FLOPPY_FILES.
file(READ "${VELMOX_DATE_FILE}" epoch)
string(STRIP "${epoch}" epoch)
set(ENV{SOURCE_DATE_EPOCH} ${epoch})
execute_process(COMMAND ${VELMOX_FLOPPY_WRITER} ${VELMOX_FLOPPY_IMAGE} ${VELMOX_FLOPPY_FILES} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "velmox-floppy failed (${status})")
endif()
