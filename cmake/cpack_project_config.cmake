# Read by cpack when it packs: the package's dates from the commit, unless
# the caller set SOURCE_DATE_EPOCH, so that two builds give the same .deb.
set(VELMOX_SOURCE_DIR "@CMAKE_SOURCE_DIR@")
include("@CMAKE_SOURCE_DIR@/cmake/source_date_epoch.cmake")
set(ENV{SOURCE_DATE_EPOCH} ${VELMOX_SOURCE_DATE_EPOCH})
