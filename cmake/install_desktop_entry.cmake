# At install time: the desktop entry with the installed velmox's full path,
# the prefix being the one `cmake --install` was given.
# In: VELMOX_DESKTOP_TEMPLATE, VELMOX_BINDIR, VELMOX_DATADIR.
# A relative prefix is taken from the folder the install ran in: a launcher
# starts the entry from a folder of its own.
get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(program "${prefix}/${VELMOX_BINDIR}/velmox")
# Exec is a quoted argument, with its own escapes inside the string's escapes;
# TryExec a plain string.
set(quoted "${program}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
foreach(c "\"" "`" "$")
  string(REPLACE "${c}" "\\${c}" quoted "${quoted}")
endforeach()
string(REPLACE "\\" "\\\\" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
set(plain "${program}")
string(REPLACE "\\" "\\\\" plain "${plain}")
file(READ "${VELMOX_DESKTOP_TEMPLATE}" entry)
string(REPLACE "@VELMOX_EXEC@" "\"${quoted}\"" entry "${entry}")
string(REPLACE "@VELMOX_TRY_EXEC@" "${plain}" entry "${entry}")
set(folder "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${VELMOX_DATADIR}/applications")
message(STATUS "Installing: ${folder}/velmox.desktop")
file(MAKE_DIRECTORY "${folder}")
file(WRITE "${folder}/velmox.desktop" "${entry}")
# Recorded with what `cmake --install` copied, so that the manifest names it.
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${folder}/velmox.desktop")
