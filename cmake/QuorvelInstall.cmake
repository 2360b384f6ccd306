# The installed layout, the same under any prefix: programs in bin/, the server's private
# libraries (extension, platform library) in lib/quorvel/, the client's own copy of the platform
# library in lib/quorvel-client/ (the two packages must not share a file), the sample site in
# share/quorvel/site/. Every binary finds its libraries relative to itself ($ORIGIN).
include(GNUInstallDirs)
set(QUORVEL_INSTALL_LIBDIR lib/quorvel)
set(QUORVEL_INSTALL_CLIENT_LIBDIR lib/quorvel-client)
set(QUORVEL_INSTALL_SITEDIR share/quorvel/site)
set(QUORVEL_INSTALL_DOCDIR share/doc/quorvel)
# The handler-library SDK: headers in include/quorvel/, the CMake package in lib/cmake/Quorvel/.
set(QUORVEL_INSTALL_SDK_INCLUDEDIR include/quorvel)
set(QUORVEL_INSTALL_SDK_CMAKEDIR lib/cmake/Quorvel)

# quorvel_install_rpath(target DIR where-the-target-is-installed LIBS where-its-libraries-are)
function(quorvel_install_rpath target)
  cmake_parse_arguments(ARG "" "DIR;LIBS" "" ${ARGN})
  file(RELATIVE_PATH relative /${ARG_DIR} /${ARG_LIBS})
  if(relative STREQUAL "")
    set(rpath "$ORIGIN")
  else()
    set(rpath "$ORIGIN/${relative}")
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${rpath}")
endfunction()
