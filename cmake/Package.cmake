# The Debian package of the program (scripts/package): `cpack -G DEB` in a
# build tree whose program and translations are built. What the program
# needs of the system's shared libraries becomes its dependencies.

# Installing takes what is built; it does not build every test first.
if(NOT DEFINED CMAKE_SKIP_INSTALL_ALL_DEPENDENCY)
  set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kavro-rororav)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kavro Rororav")
set(CPACK_PACKAGE_CONTACT "Kavro Rororav developers <dev@kavro-rororav.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Desktop trading assistant: MetaTrader 4 signals to options on the Kavro platform")
set(CPACK_PACKAGE_DESCRIPTION
    "Takes trade signals that a MetaTrader 4 terminal sends as HTTP requests to a local port\n\
and opens options on the Kavro platform over one TLS WebSocket connection, with a\n\
money-management table, pair, schedule and news filters and trade statistics.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time rather than linked: the time-zone data (Moscow time)
# and, for the token, a Secret Service; xdg-open opens the logs folder.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "tzdata")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager, xdg-utils")
include(CPack)
