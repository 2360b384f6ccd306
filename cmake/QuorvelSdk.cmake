# The handler-library SDK as `cmake --install` lays it out (component sdk, in no package):
# the shared/ declarations and the platform headers they use under include/quorvel/, the
# platform library (installed with the server), and the CMake package that gives
# Quorvel::handler_sdk and quorvel_add_handler_library. Included where quorvel_shared is.
include(CMakePackageConfigHelpers)

set(sdk_platform_headers
  com/bstr.h com/com.h com/com_object.h com/com_ptr.h com/com_runtime.h com/guid.h com/memory_stream.h
  com/service_provider.h com/stream.h com/unknown.h com/variant.h
  isapi/httpext.h
  sax/sax.h
  win32/clock.h win32/code_page.h win32/completion_port.h win32/event.h win32/event_log.h
  win32/file.h win32/heap.h win32/kernel_object.h win32/last_error.h win32/module.h
  win32/mutex.h win32/security.h win32/shell_path.h win32/string_resource.h win32/sync.h
  win32/system_info.h win32/thread.h win32/thread_locale.h win32/tls.h win32/types.h
  win32/wait.h win32/waitable_timer.h win32/win32.h)
foreach(header IN LISTS sdk_platform_headers)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/platform/${header}
    DESTINATION ${QUORVEL_INSTALL_SDK_INCLUDEDIR}/platform/${folder} COMPONENT sdk)
endforeach()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/shared/ DESTINATION ${QUORVEL_INSTALL_SDK_INCLUDEDIR}/shared
  COMPONENT sdk FILES_MATCHING PATTERN "*.h")

# The libraries of a sanitized build need the sanitizer runtimes wherever they are linked.
if(QUORVEL_SANITIZE STREQUAL "address-undefined")
  target_link_options(quorvel_shared INTERFACE $<INSTALL_INTERFACE:-fsanitize=address,undefined>)
elseif(QUORVEL_SANITIZE STREQUAL "thread")
  target_link_options(quorvel_shared INTERFACE $<INSTALL_INTERFACE:-fsanitize=thread>)
endif()
install(TARGETS quorvel_shared quorvel_isapi_headers EXPORT QuorvelTargets COMPONENT sdk)
install(EXPORT QuorvelTargets NAMESPACE Quorvel:: DESTINATION ${QUORVEL_INSTALL_SDK_CMAKEDIR} COMPONENT sdk)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QuorvelConfig.cmake.in
  ${CMAKE_BINARY_DIR}/sdk-package/QuorvelConfig.cmake INSTALL_DESTINATION ${QUORVEL_INSTALL_SDK_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/sdk-package/QuorvelConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_BINARY_DIR}/sdk-package/QuorvelConfig.cmake
  ${CMAKE_BINARY_DIR}/sdk-package/QuorvelConfigVersion.cmake
  ${PROJECT_SOURCE_DIR}/cmake/QuorvelHandlerLibrary.cmake
  DESTINATION ${QUORVEL_INSTALL_SDK_CMAKEDIR} COMPONENT sdk)
