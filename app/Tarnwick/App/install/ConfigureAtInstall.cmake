# Runs inside `cmake --install`, where CMAKE_INSTALL_PREFIX is the prefix actually installed into (it may
# differ from the one the build was configured with). Files that name installed paths are made here, so the
# helper trusts the tarnwick that this installation put in place. DESTDIR stays out of those paths.

function(tarnwick_installed_path out dir name)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}/${name}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}/${name}" PARENT_SCOPE)
  endif()
endfunction()

tarnwick_installed_path(TARNWICK_APP_PATH "${TARNWICK_INSTALL_BINDIR}" tarnwick)
tarnwick_installed_path(TARNWICK_HELPER_PATH "${TARNWICK_INSTALL_LIBEXECDIR}" tarnwick-helper)
set(TARNWICK_HELPER_SOCKET "${TARNWICK_INSTALL_HELPER_SOCKET}")
if(IS_ABSOLUTE "${TARNWICK_INSTALL_UNIT_DIR}")
  set(unit_dir "${TARNWICK_INSTALL_UNIT_DIR}")
else()
  set(unit_dir "${CMAKE_INSTALL_PREFIX}/${TARNWICK_INSTALL_UNIT_DIR}")
endif()

# A template naming a value this script does not know would install with a blank in its place.
function(tarnwick_configure template output)
  file(READ "${template}" text)
  string(REGEX MATCHALL "@[A-Za-z_][A-Za-z0-9_]*@" references "${text}")
  foreach(reference IN LISTS references)
    string(REPLACE "@" "" name "${reference}")
    if(NOT DEFINED ${name})
      message(FATAL_ERROR "${template} names ${name}, which the install does not set")
    endif()
  endforeach()
  configure_file("${template}" "${output}" @ONLY)
endfunction()

# One staging folder per destination, so that two installs of one build at once (tests do so) never hand each
# other their files; removed again, as an install through sudo would leave it owned by root in the build folder.
string(MD5 destination "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
set(staging "${TARNWICK_INSTALL_STAGING}-${destination}")
file(MAKE_DIRECTORY "${staging}")
foreach(unit app.tarnwick.helper.socket app.tarnwick.helper.service)
  tarnwick_configure("${TARNWICK_INSTALL_UNIT_TEMPLATES}/${unit}.in" "${staging}/${unit}")
  file(INSTALL "${staging}/${unit}" DESTINATION "${unit_dir}")
endforeach()

tarnwick_configure("${TARNWICK_INSTALL_DESKTOP_TEMPLATE}" "${staging}/app.tarnwick.Tarnwick.desktop")
file(INSTALL "${staging}/app.tarnwick.Tarnwick.desktop" DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications")
file(REMOVE_RECURSE "${staging}")
