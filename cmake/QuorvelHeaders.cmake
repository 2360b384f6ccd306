# Include paths of the project's libraries. Headers are included by their path from the
# source root ("isapi/threads/isapi_worker.h"), yet a library gives its users only its own
# folder: <build>/include/<target>/<folder>/ holds links to that folder's headers alone, so an
# include of a library that is not linked does not compile.

# quorvel_target_headers(target [FOLDERS folder...])
# The headers directly in each folder (relative to the source root; default: the current
# folder) become `target`'s, seen by the target and by whatever links it.
function(quorvel_target_headers target)
  cmake_parse_arguments(ARG "" "" "FOLDERS" ${ARGN})
  if(NOT ARG_FOLDERS)
    file(RELATIVE_PATH ARG_FOLDERS ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  foreach(folder IN LISTS ARG_FOLDERS)
    quorvel_link_headers(${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder})
  endforeach()
  get_target_property(type ${target} TYPE)
  set(scope PUBLIC)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  endif()
  target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${root}>)
endfunction()

# Links in `links` to each header of `source` and no other file; links left from headers
# that have gone are removed. The build configures again when a header comes or goes.
function(quorvel_link_headers source links)
  file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${source} ${source}/*.h ${source}/*.inl)
  file(MAKE_DIRECTORY ${links})
  file(GLOB present LIST_DIRECTORIES false RELATIVE ${links} ${links}/*)
  foreach(file IN LISTS present)
    if(NOT file IN_LIST headers)
      file(REMOVE ${links}/${file})
    endif()
  endforeach()
  foreach(header IN LISTS headers)
    file(CREATE_LINK ${source}/${header} ${links}/${header} SYMBOLIC)
  endforeach()
endfunction()
