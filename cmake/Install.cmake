# What `cmake --install` puts on a system, in the usual prefix layout, and
# the Debian package made from it (`make package`). The program and its
# window module live together in lib/telvano (the program opens the module
# beside its own file); bin/telvano links to the program.
include(GNUInstallDirs)

set(telvano_libexec ${CMAKE_INSTALL_LIBDIR}/telvano)
if(TARGET telvano)
  install(TARGETS telvano RUNTIME DESTINATION ${telvano_libexec})
  if(TARGET telvano-window)
    install(TARGETS telvano-window LIBRARY DESTINATION ${telvano_libexec})
  endif()
  # A relative link, so the staged tree of a package works as well.
  file(RELATIVE_PATH telvano_link_target ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
       ${CMAKE_INSTALL_PREFIX}/${telvano_libexec}/telvano)
  file(CREATE_LINK ${telvano_link_target} ${PROJECT_BINARY_DIR}/telvano-link SYMBOLIC)
  install(FILES ${PROJECT_BINARY_DIR}/telvano-link DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME telvano)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/telvano.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 48 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/images/telvano-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME telvano.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/resources/images/telvano.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The manual page and the package's documents, compressed as Debian wants
# them (no name or time stamp in the gzip header, so builds repeat).
find_program(GZIP_PROGRAM gzip)
if(GZIP_PROGRAM)
  foreach(pair "resources/man/telvano.1|telvano.1.gz" "resources/package/changelog|changelog.gz")
    string(REPLACE "|" ";" parts ${pair})
    list(GET parts 0 source)
    list(GET parts 1 output)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${output}
      COMMAND ${GZIP_PROGRAM} -9nc ${PROJECT_SOURCE_DIR}/${source} > ${PROJECT_BINARY_DIR}/${output}
      DEPENDS ${PROJECT_SOURCE_DIR}/${source} VERBATIM)
    list(APPEND telvano_compressed ${PROJECT_BINARY_DIR}/${output})
  endforeach()
  add_custom_target(telvano-documents ALL DEPENDS ${telvano_compressed})
  install(FILES ${PROJECT_BINARY_DIR}/telvano.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/resources/package/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME telvano)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Telvano developers <telvano@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SIP softphone with six lines")
set(CPACK_PACKAGE_DESCRIPTION
    "Telvano is a desktop SIP softphone: six lines, each with its own account,\nhold with music, do-not-disturb, recent and missed calls, a window with a\nnotification-area icon, and a headless mode.")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://telvano.example.org/")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
