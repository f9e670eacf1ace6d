# The page, built with emscripten (scripts/build-web): the native build of the
# timer over the simulated PC-9801, its host the page (src/platform/host/web),
# in one HTML file with the program image and the text screen's glyphs inside.
# The image and the glyph table come from a build for this machine.
set(VELMOX_WEB_IMAGE "" CACHE FILEPATH "VELMOX.EXE, carried by the page")
set(VELMOX_WEB_GLYPHS "" CACHE FILEPATH "the text screen's glyph table (velmox-glyphs), carried by the page")
set(VELMOX_WEB_CODES "" CACHE FILEPATH "the JIS codes' Unicode column (velmox-glyphs), carried by the page")
foreach(input VELMOX_WEB_IMAGE VELMOX_WEB_GLYPHS VELMOX_WEB_CODES)
  if(NOT EXISTS "${${input}}")
    message(FATAL_ERROR "the page needs ${input} (scripts/build-web makes it)")
  endif()
endforeach()

file(GLOB VELMOX_WEB_PLATFORM_SOURCES CONFIGURE_DEPENDS
  src/platform/*.cpp src/platform/pc98/*.cpp src/platform/msdos/*.cpp
  src/platform/host/keys/*.cpp src/platform/host/web/*.cpp)
# No CPU core: the page runs the native build.
list(FILTER VELMOX_WEB_PLATFORM_SOURCES EXCLUDE REGEX ".*/(pc98/cpu|pc98/start_up_blocks|msdos/loader)\\.cpp$")
list(APPEND VELMOX_WEB_PLATFORM_SOURCES
  src/platform/host/screen/frame.cpp src/platform/host/text/text_font.cpp)

# The icon inside the page, as a data address.
file(READ ${CMAKE_SOURCE_DIR}/data/velmox.svg VELMOX_ICON)
string(REPLACE "%" "%25" VELMOX_ICON "${VELMOX_ICON}")
string(REPLACE "#" "%23" VELMOX_ICON "${VELMOX_ICON}")
string(REPLACE "'" "%27" VELMOX_ICON "${VELMOX_ICON}")
string(REPLACE "\"" "%22" VELMOX_ICON "${VELMOX_ICON}")
string(REPLACE "<" "%3C" VELMOX_ICON "${VELMOX_ICON}")
string(REPLACE ">" "%3E" VELMOX_ICON "${VELMOX_ICON}")
string(REPLACE "\n" "%0A" VELMOX_ICON "${VELMOX_ICON}")
set(VELMOX_ICON_URL "data:image/svg+xml,${VELMOX_ICON}")
configure_file(src/platform/host/web/shell.html ${CMAKE_BINARY_DIR}/shell.html @ONLY)

add_executable(velmox_web src/app/web_main.cpp ${VELMOX_SYSTEM_SOURCES} ${VELMOX_WEB_PLATFORM_SOURCES})
target_include_directories(velmox_web PRIVATE src)
set_target_properties(velmox_web PROPERTIES OUTPUT_NAME velmox SUFFIX .html)
# Exceptions end a process (its exit call) and report a machine fault; only
# the functions that catch them have the code for catching, which keeps the
# page small (Asyncify instruments every call that may unwind). The names are
# the functions' mangled ones: a page that cannot catch its exit fails its tests.
set(VELMOX_WEB_CATCHING
  _ZN5msdos3Dos11run_processEttRKNSt3__28functionIFvvEEERKNS2_IFv10FarAddressR9RegistersEEE
  _ZN5msdos3Dos26go_on_at_terminate_addressERKNSt3__28functionIFv10FarAddressR9RegistersEEE
  velmox_page_run_once)
list(JOIN VELMOX_WEB_CATCHING "," VELMOX_WEB_CATCHING)
set(VELMOX_WEB_EXCEPTIONS -fexceptions "-sEXCEPTION_CATCHING_ALLOWED=[${VELMOX_WEB_CATCHING}]")
# -O2 rather than -Oz: a countdown's second costs the page a third less script
# time, for 18 KB more of the file.
target_compile_options(velmox_web PRIVATE ${VELMOX_WEB_EXCEPTIONS} -O2)
set(VELMOX_WEB_LIBRARY ${CMAKE_SOURCE_DIR}/src/platform/host/web/page_library.js)
target_link_options(velmox_web PRIVATE
  ${VELMOX_WEB_EXCEPTIONS} -O2
  -sASYNCIFY -sASYNCIFY_IMPORTS=[velmox_page_sleep,velmox_page_wait_for_restart]
  -sSINGLE_FILE -sMINIFY_HTML=0
  -sENVIRONMENT=web
  # The machine needs a little over 3 MiB; more only if a run ever asks.
  -sINITIAL_MEMORY=3670016 -sTOTAL_STACK=262144 -sALLOW_MEMORY_GROWTH=1
  -sEXIT_RUNTIME=0
  -sEXPORTED_RUNTIME_METHODS=[]
  "SHELL:--js-library ${VELMOX_WEB_LIBRARY}"
  "SHELL:--shell-file ${CMAKE_BINARY_DIR}/shell.html"
  "SHELL:--embed-file ${VELMOX_WEB_IMAGE}@/velmox/VELMOX.EXE"
  "SHELL:--embed-file ${VELMOX_WEB_GLYPHS}@/velmox/glyphs.bin"
  "SHELL:--embed-file ${VELMOX_WEB_CODES}@/velmox/codes.bin")
set_property(TARGET velmox_web APPEND PROPERTY LINK_DEPENDS
  ${VELMOX_WEB_LIBRARY} ${CMAKE_BINARY_DIR}/shell.html ${VELMOX_WEB_IMAGE} ${VELMOX_WEB_GLYPHS} ${VELMOX_WEB_CODES})
