# Plug-in linking, the same in the tree and in the installed SDK package (QuorvelConfig.cmake
# includes this file): hidden symbols, no undefined references, only the listed C exports.

# quorvel_plugin(target EXPORTS a b c): makes `target` a plug-in exporting only a, b and c.
function(quorvel_plugin target)
  cmake_parse_arguments(ARG "" "" "EXPORTS" ${ARGN})
  set_target_properties(${target} PROPERTIES
    PREFIX "" CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  list(JOIN ARG_EXPORTS "; " symbols)
  file(WRITE ${script} "{ global: ${symbols}; local: *; };\n")
  set(undefined -Wl,--no-undefined)
  if(QUORVEL_SANITIZE OR QUORVEL_FUZZ)
    set(undefined "")  # sanitizer runtimes resolve at load time
  endif()
  target_link_options(${target} PRIVATE ${undefined} -Wl,--version-script=${script})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
endfunction()

# quorvel_add_handler_library(NAME SOURCES file... [OUTPUT file.dll] [LIBS target...]
#                             [EXPORTS symbol...])
# A handler library: a module file named as its URL (OUTPUT, default NAME.dll) that the
# host loads from the site's folders, exporting InitializeHandlers, GetHandlerByName and
# UninitializeHandlers and nothing else. EXPORTS replaces that list (the host's own tests
# build libraries that lack an export or add counters).
function(quorvel_add_handler_library name)
  cmake_parse_arguments(ARG "" "OUTPUT" "SOURCES;LIBS;EXPORTS" ${ARGN})
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "quorvel_add_handler_library(${name}): SOURCES is required")
  endif()
  if(NOT ARG_OUTPUT)
    set(ARG_OUTPUT ${name}.dll)
  endif()
  if(NOT ARG_EXPORTS)
    set(ARG_EXPORTS InitializeHandlers GetHandlerByName UninitializeHandlers)
  endif()
  add_library(${name} MODULE ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE Quorvel::handler_sdk ${ARG_LIBS})
  target_compile_features(${name} PRIVATE cxx_std_20)
  quorvel_plugin(${name} EXPORTS ${ARG_EXPORTS})
  set_target_properties(${name} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT} SUFFIX "")
endfunction()
