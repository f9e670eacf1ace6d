# Runs first at `cmake --install`: every file the install copies must have
# been built, or nothing is copied and the message names what is missing.
# In: VELMOX_INSTALL_INPUTS (the built files), VELMOX_BUILD_DIR.
set(missing)
foreach(file ${VELMOX_INSTALL_INPUTS})
  if(NOT EXISTS "${file}")
    list(APPEND missing "${file}")
  endif()
endforeach()
if(missing)
  list(JOIN missing "\n  " missing)
  message(FATAL_ERROR "cannot install, these files have not been built:\n  ${missing}\n"
    "Build them first (cmake --build ${VELMOX_BUILD_DIR}); nothing was installed.")
endif()
