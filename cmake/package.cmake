# What `cmake --install` puts in place and the Debian package made of it
# (`cpack -G DEB` in the build folder).
include(GNUInstallDirs)

# Installed binaries carry no debug information (the build tree's keep it):
# the plain `cmake --install` strips as `--strip` would.
install(CODE "if(NOT DEFINED CMAKE_INSTALL_DO_STRIP)
  set(CMAKE_INSTALL_DO_STRIP 1)
endif()")
install(TARGETS velmox velmox-pc98 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The program image is data for velmox, not a host program: beside the floppy.
if(TARGET velmox_image)
  install(FILES ${CMAKE_BINARY_DIR}/VELMOX.EXE DESTINATION ${CMAKE_INSTALL_DATADIR}/velmox)
endif()
# The desktop menu's entry, which starts the installed velmox by its full
# path (the prefix as given to `cmake --install`), and its icon.
install(CODE "set(VELMOX_DESKTOP_TEMPLATE \"${CMAKE_SOURCE_DIR}/data/velmox.desktop.in\")
  set(VELMOX_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(VELMOX_DATADIR \"${CMAKE_INSTALL_DATADIR}\")")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/install_desktop_entry.cmake)
install(FILES data/velmox.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The manual pages and the package's changelog, compressed as Debian keeps
# them; -n leaves the build's time and the file's name out of the bytes.
find_program(VELMOX_GZIP gzip REQUIRED)
set(VELMOX_COMPRESSED)
function(velmox_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${VELMOX_GZIP} -9nc ${source} > ${output}
    DEPENDS ${source} VERBATIM)
  set(VELMOX_COMPRESSED ${VELMOX_COMPRESSED} ${output} PARENT_SCOPE)
endfunction()
foreach(page velmox.1 velmox-pc98.1)
  velmox_gzip(${CMAKE_SOURCE_DIR}/data/man/${page} ${CMAKE_BINARY_DIR}/man/${page}.gz)
  install(FILES ${CMAKE_BINARY_DIR}/man/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
velmox_gzip(${CMAKE_SOURCE_DIR}/data/package/changelog ${CMAKE_BINARY_DIR}/package/changelog.gz)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/man ${CMAKE_BINARY_DIR}/package)
add_custom_target(velmox_compressed ALL DEPENDS ${VELMOX_COMPRESSED})
set(VELMOX_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/velmox)
install(FILES ${CMAKE_BINARY_DIR}/package/changelog.gz data/package/copyright DESTINATION ${VELMOX_DOCDIR})

# Everything an install copies: what the start script builds, and all that
# cpack builds before it packs (a build folder with the tests configured in
# would otherwise build the whole suite first).
add_custom_target(velmox_installable)
add_dependencies(velmox_installable velmox velmox-pc98 velmox_compressed)
if(TARGET velmox_floppy)
  add_dependencies(velmox_installable velmox_floppy)
endif()
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

# The Debian package.
set(CPACK_INSTALL_COMMANDS "${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target velmox_installable")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmox)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "VELMOX maintainers <maintainers@users.noreply.c-seed-c54b4688.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "countdown timer for speakers on a simulated PC-9801")
set(CPACK_PACKAGE_DESCRIPTION "VELMOX shows the time left of a talk: the minutes in huge digits, the
seconds small in the corner, a cue at the start and at time-up, then the
overtime counting upwards until ESC. It is an MS-DOS program for the NEC
PC-9801 and runs here on a simulated PC-9801 with MS-DOS, in a window or in
the terminal, with the beeper as real sound.
.
The package also holds the timer as a real 16-bit MS-DOS program, VELMOX.EXE,
with velmox-pc98, which runs such a program on the simulated machine's x86
CPU core, and a PC-98 2HD floppy image holding it.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: what the binaries link (the C library, as dpkg-shlibdeps finds it)
# and what the window, the machine's monitor, cannot be without: SDL2 and
# FreeType for its text screen (both opened at run time).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsdl2-2.0-0, libfreetype6")
# Recommends: the 16-dot font (Debian lets no package depend on an X font
# package; without it the text screen shows boxes and says what to install),
# and the sound's client libraries, opened where a server or card is there.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xfonts-shinonome, libpulse0, libasound2")
set(CPACK_STRIP_FILES ON)
# Every folder and file root's, with the modes Debian expects.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
configure_file(${CMAKE_SOURCE_DIR}/cmake/cpack_project_config.cmake ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)
include(CPack)
