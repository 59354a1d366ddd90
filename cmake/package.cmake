# The Debian package of `make deb`: the program and its manual page under /usr, named
# veldor_VERSION_ARCH.deb, with the libraries it needs found by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veldor)
set(CPACK_PACKAGE_VENDOR "the veldor developers")
# Packagers set their own: cmake -DVELDOR_MAINTAINER="Name <address>".
set(VELDOR_MAINTAINER "the veldor developers <veldor@example.org>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${VELDOR_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "turn any file into 7-bit printable text and back, split and merge it")
set(CPACK_PACKAGE_DESCRIPTION
    "veldor encodes any file as 7-bit printable text that survives mail and news
systems, and decodes such text back into the original bytes. It encodes with
the uuencode table, the xxencode table or a 64-character table of your own,
can carry the table inside the text, splits its output into numbered section
files of bounded size and merges them back.

It runs from the command line, for scripts, or through a small text menu. Its
output is read by uudecode and uudeview, and it reads theirs.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Debian keeps manual pages compressed: the staged page is gzipped before packing.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/gzip-manpage.cmake)
include(CPack)
