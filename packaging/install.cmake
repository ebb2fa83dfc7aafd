# Install rules and the Debian package: everything but the two programs,
# whose install() rules sit next to their targets.
#
# The service's paths (/run/marrowfin-connect, /var/lib/marrowfin-connect)
# are fixed, and polkit reads actions from /usr/share/polkit-1 only, so a
# plain `cmake --install` goes to /usr unless a prefix is given.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Install prefix" FORCE)
endif()
include(GNUInstallDirs)

set(QORVIN_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)

# The unit names the daemon by its installed path, which is known only at
# install time (CPack installs under its own prefix, /usr), so it is made
# then.
set(QORVIN_UNIT ${PROJECT_BINARY_DIR}/packaging/qorvin-linux.service)
install(CODE "
  set(QORVIN_FULL_SBINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR}\")
  configure_file(\"${QORVIN_PACKAGING}/qorvin-linux.service.in\" \"${QORVIN_UNIT}\" @ONLY)
")
install(FILES ${PROJECT_BINARY_DIR}/packaging/qorvin-linux.service
        DESTINATION lib/systemd/system)
install(FILES ${QORVIN_PACKAGING}/marrowfin.connect.control.policy
        DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)
install(FILES ${QORVIN_PACKAGING}/USER-GUIDE.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/qorvin-linux)

# Man pages, compressed as Debian wants them (-n: no name or time stamp, so
# the output is the same on every build).
find_program(GZIP_PROGRAM gzip REQUIRED)
set(QORVIN_MAN_PAGES qorvin-linux.8 qorvinctl.1)
set(QORVIN_MAN_OUTPUTS)
foreach(page ${QORVIN_MAN_PAGES})
  set(out ${PROJECT_BINARY_DIR}/packaging/${page}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${GZIP_PROGRAM} -9 -n -c ${QORVIN_PACKAGING}/${page} > ${out}
    DEPENDS ${QORVIN_PACKAGING}/${page} VERBATIM)
  string(REGEX MATCH "[0-9]$" section ${page})
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  list(APPEND QORVIN_MAN_OUTPUTS ${out})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${QORVIN_MAN_OUTPUTS})

# Debian package: `cpack -G DEB` in the build folder, or scripts/package.sh.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qorvin-linux)
set(CPACK_PACKAGE_VERSION 20261005.0001)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "WireGuard tunnels for the unprivileged users of a machine")
# CPack writes the summary as the first line and this text, each line
# indented, below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "A system service that brings WireGuard tunnels up and down on behalf of
local users, over a Unix control socket, with polkit deciding who may.
It cleans the configurations it is given, stores them so that they come
back at every start, confines DNS to a tunnel's own servers, and keeps
host-name endpoints resolved. The qorvinctl client drives it.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "qorvin-linux maintainers <root@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "wireguard-tools, nftables, iproute2, polkitd | policykit-1")
# Without a resolvconf program the service drops DNS lines from the
# configurations (with a warning); wireguard-go is only needed where the
# kernel has no WireGuard module.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "openresolv | resolvconf")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "wireguard-go")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${QORVIN_PACKAGING}/debian/postinst
    ${QORVIN_PACKAGING}/debian/prerm
    ${QORVIN_PACKAGING}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
