# Install rules and packages.
#
# Natively: the program, its manual page, the README and the bash completion
# in the GNU layout, and a Debian package of them (cpack -G DEB). For Windows:
# ombrix.exe with a README for Windows users beside it, packed as a ZIP
# (cpack -G ZIP).
include(GNUInstallDirs)

if(WIN32)
  install(TARGETS ombrix RUNTIME DESTINATION .)
  # The README of the ZIP speaks to Windows users: cmd, PowerShell, batch files.
  install(FILES packaging/README-windows.md DESTINATION . RENAME README.md)
  set(CPACK_GENERATOR ZIP)
else()
  install(TARGETS ombrix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES docs/ombrix.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES completions/ombrix
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  set(CPACK_GENERATOR DEB)
endif()

set(CPACK_PACKAGE_NAME ombrix)
set(CPACK_PACKAGE_VERSION 0.60)
set(CPACK_PACKAGE_VENDOR "the ombrix developers")
set(CPACK_PACKAGE_CONTACT "ombrix developers <dev@ombrix.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "render terminal colour sequences as HTML, plain text or console colours")
# The long description, as Debian shows it: lines of at most 80 characters.
set(CPACK_PACKAGE_DESCRIPTION [=[
ombrix is a filter for the output of programs written for a terminal:
text interleaved with VT-style control sequences, as ls --color,
grep --color, git diff --color, compilers and test runners write it.
It renders that text as an HTML document (with FONT tags, with CSS, or as
a page that shows what a terminal shows), as plain text with every
sequence removed, or as colours on the console.
.
It converts standard input, a file, or the live output of a program that
it starts itself, writes its output as the input arrives, and can copy
the input byte for byte into a log file.]=])
set(CPACK_PACKAGE_FILE_NAME
    "${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-win32")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_ENHANCES "bash-completion")
  # Debian wants the manual page and the change log compressed and a
  # copyright file beside the README; the staging tree gets them here.
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/packaging/debian-docs.cmake)
  # A statically linked program depends on no shared library, and the
  # package says to lintian that it is linked so on purpose.
  set(CPACK_OMBRIX_LINKED_STATICALLY ${ombrix_linked_statically})
endif()

include(CPack)
