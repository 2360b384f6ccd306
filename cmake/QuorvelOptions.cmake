# Compiler flags of the project's own targets, sanitizer and fuzzing set-up, plug-in linking.
add_library(quorvel_warnings INTERFACE)
if(QUORVEL_FUZZ)
  target_compile_options(quorvel_warnings INTERFACE -Wall -Wextra)
else()
  target_compile_options(quorvel_warnings INTERFACE -Wall -Wextra -Werror)
endif()
# GCC 12 at -O3 reports std::string copies as overlapping (a known false -Wrestrict).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(quorvel_warnings INTERFACE -Wno-restrict)
endif()

if(QUORVEL_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(QUORVEL_SANITIZE STREQUAL "address-undefined")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(QUORVEL_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
elseif(NOT QUORVEL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QUORVEL_SANITIZE must be empty, address-undefined or thread")
endif()

include(QuorvelHandlerLibrary)  # quorvel_plugin, quorvel_add_handler_library
include(QuorvelHeaders)  # quorvel_target_headers

# quorvel_add_fuzzer(name SOURCES ... LIBS ...): a libFuzzer target, built only with QUORVEL_FUZZ.
# scripts/fuzz runs every target listed in <build>/fuzzers.txt with its corpus folder.
# CORPUS names the corpus folder in the source tree.
function(quorvel_add_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT QUORVEL_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} quorvel_warnings)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY QUORVEL_FUZZERS "${CMAKE_CURRENT_BINARY_DIR}/${name} ${ARG_CORPUS}")
endfunction()
