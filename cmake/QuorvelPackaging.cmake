# Debian packages (CPack DEB, one per component): quorvel-httpd (server, extension, sample site,
# systemd unit, settings, logrotate) and quorvel-client (the dialog program). scripts/package
# builds both; the deploy files also install with `cmake --install`, under the prefix.

# Configuration files go to /etc when the prefix is /usr (the packages), else below the prefix;
# decided at install time, because CPack installs with its own prefix.
install(CODE "set(quorvel_deploy \"${PROJECT_SOURCE_DIR}/deploy\")" COMPONENT server)
install(CODE [[
  set(etc "${CMAKE_INSTALL_PREFIX}/etc")
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(etc "/etc")
  endif()
  file(INSTALL "${quorvel_deploy}/default/quorvel-httpd" DESTINATION "${etc}/default")
  file(INSTALL "${quorvel_deploy}/logrotate/quorvel-httpd" DESTINATION "${etc}/logrotate.d")
]] COMPONENT server)
install(FILES deploy/systemd/quorvel-httpd.service DESTINATION lib/systemd/system COMPONENT server)
install(FILES README.md docs/operators.md DESTINATION ${QUORVEL_INSTALL_DOCDIR} COMPONENT server)
install(FILES deploy/nginx/quorvel.conf DESTINATION ${QUORVEL_INSTALL_DOCDIR}/nginx COMPONENT server)

set(CPACK_GENERATOR DEB)
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quorvel maintainers <maintainers@quorvel.invalid>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://quorvel.invalid/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL server client)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME quorvel-httpd)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION httpd)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_SERVER_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${QUORVEL_INSTALL_LIBDIR})
set(CPACK_COMPONENT_SERVER_DESCRIPTION "Quorvel web server with its web-service extension
quorvel-httpd serves a site's static files and hands its .dll and .srf paths to the
QuorvelIsapi extension, which runs handler libraries on its own thread pool with a page
cache. The package holds the server, the extension, the sample site with the
temperature-conversion SOAP service, a systemd unit (installed, not enabled), its settings
in /etc/default/quorvel-httpd and a logrotate rule. An nginx front-end example is in
/usr/share/doc/quorvel/nginx/.")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/deploy/debian/postinst
  ${PROJECT_SOURCE_DIR}/deploy/debian/prerm
  ${PROJECT_SOURCE_DIR}/deploy/debian/postrm
  ${PROJECT_SOURCE_DIR}/deploy/debian/conffiles)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME quorvel-client)
set(CPACK_DEBIAN_CLIENT_PACKAGE_SECTION net)
set(CPACK_DEBIAN_CLIENT_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${QUORVEL_INSTALL_CLIENT_LIBDIR})
set(CPACK_COMPONENT_CLIENT_DESCRIPTION "Quorvel temperature-conversion client
QuorvelClient converts temperatures between Fahrenheit and Celsius through one SOAP 1.1
call to the Quorvel service, in a dialog or, with --f2c or --c2f, on the command line.")

include(CPack)
