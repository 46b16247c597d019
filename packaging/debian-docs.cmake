# Run by CPack on the staging tree of the Debian package, before it is packed:
# Debian keeps manual pages and change logs compressed (gzip -9n, so the bytes
# do not depend on the time of the build) and a copyright file beside the
# other documentation.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/share/doc/${CPACK_PACKAGE_NAME}")

function(compress source target)
  execute_process(COMMAND gzip -9n -c "${source}" OUTPUT_FILE "${target}"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip could not compress ${source}")
  endif()
  file(CHMOD "${target}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

set(page "${root}/share/man/man1/ombrix.1")
compress("${page}" "${page}.gz")
file(REMOVE "${page}")
compress("${CMAKE_CURRENT_LIST_DIR}/changelog" "${doc}/changelog.gz")
file(COPY "${CMAKE_CURRENT_LIST_DIR}/copyright" DESTINATION "${doc}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# Debian takes a statically linked program for a mistake unless the package
# says otherwise: this one is linked so for the memory it saves (the
# README's "Installing" says why).
if(CPACK_OMBRIX_LINKED_STATICALLY)
  set(overrides "${root}/share/lintian/overrides")
  file(MAKE_DIRECTORY "${overrides}")
  file(WRITE "${overrides}/${CPACK_PACKAGE_NAME}"
       "# Linked statically on purpose: it maps some 400 KiB less than with the\n"
       "# shared C library and calls no part of it that needs the shared library.\n"
       "${CPACK_PACKAGE_NAME}: statically-linked-binary [usr/bin/${CPACK_PACKAGE_NAME}]\n")
  file(CHMOD "${overrides}/${CPACK_PACKAGE_NAME}"
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
