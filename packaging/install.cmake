# What `cmake --install` puts where a Debian user expects it, and the two Debian packages CPack makes
# of it (scripts/package): "fennaquist" (the till) and "fennaquist-backend" (the server with its
# systemd unit, its own system user and data under /var/lib/fennaquist).

set(FQ_PACKAGING "${CMAKE_CURRENT_LIST_DIR}")

install(TARGETS fennaquist RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT client)
install(FILES "${FQ_PACKAGING}/fennaquist.desktop"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT client)
install(FILES "${FQ_PACKAGING}/fennaquist.svg"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT client)

# The unit lives under lib/systemd/system of the prefix: /usr/lib/systemd/system for packages,
# /usr/local/lib/systemd/system for a local install (systemd reads both).
install(FILES "${FQ_PACKAGING}/fennaquist-backend.service"
        DESTINATION lib/systemd/system COMPONENT server)
install(FILES "${FQ_PACKAGING}/fennaquist-backend.default"
        DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/default RENAME fennaquist-backend COMPONENT server)
install(FILES "${CMAKE_SOURCE_DIR}/README.md"
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/../fennaquist-backend COMPONENT server)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME fennaquist)
set(CPACK_PACKAGE_VENDOR "Fennaquist")
set(CPACK_PACKAGE_CONTACT "Fennaquist <kasse@fennaquist.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Kasse und Server für den Laden eines Zeltlagers")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL client server)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME fennaquist)
set(CPACK_DEBIAN_CLIENT_PACKAGE_SECTION misc)
# Loaded at run time, so dpkg-shlibdeps cannot see them: German Qt strings, the TLS backend, fonts.
set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS "libssl3, qt6-translations-l10n, fonts-dejavu-core, fonts-material-design-icons-iconfont")
# A till on its own machine starts the server beside it; a till on the shop's network does not need it.
set(CPACK_DEBIAN_CLIENT_PACKAGE_SUGGESTS "fennaquist-backend")
set(CPACK_COMPONENT_CLIENT_DESCRIPTION "Fennaquist Kasse: Kasse, Service-Theke und Warenpflege\n Die Kasse spricht mit einem fennaquist-backend über https.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME fennaquist-backend)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser, libssl3, libqt6sql6-sqlite, fonts-dejavu-core")
set(CPACK_COMPONENT_SERVER_DESCRIPTION "Fennaquist Server: Buchungen, Belege und Sicherungen\n Ein Server für die Kassen eines Ladens: Zahlkarten, Einkäufe, Rechnungen,\n TLS mit selbst signiertem Zertifikat und regelmäßige Sicherungen.")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    "${FQ_PACKAGING}/debian-server/postinst;${FQ_PACKAGING}/debian-server/prerm;${FQ_PACKAGING}/debian-server/postrm;${FQ_PACKAGING}/debian-server/conffiles")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
