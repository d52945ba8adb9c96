# Release packages: a .tar.gz and a .deb of the desktop program, made by
# CPack (scripts/release drives it and adds the signed update package).

if(TARGET tessolin-installer)
  install(TARGETS tessolin-installer RUNTIME DESTINATION bin)
endif()
# Run by pkexec only, so it stays off the users' PATH.
install(TARGETS tessolin-docker-setup RUNTIME DESTINATION libexec/tessolin-installer)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec")

set(CPACK_PACKAGE_NAME "tessolin-installer")
set(CPACK_PACKAGE_VENDOR "Tessolin")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "One-click installer for Tessolin MCP Server")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_FILE_NAME "tessolin-installer_${PROJECT_VERSION}_${TESSOLIN_UPDATE_TARGET}-${TESSOLIN_ARCH_NAME}")
set(CPACK_GENERATOR "TGZ;DEB")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tessolin <maintainers@tessolin.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The runtime libraries (GTK, WebKitGTK, libcurl, libsodium, libarchive,
# Brotli) are found from the program itself rather than listed by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
