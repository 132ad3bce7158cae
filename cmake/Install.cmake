# What `cmake --install` puts under the prefix. The programs and the shell library find each other
# from where they run (bin/ and lib/tessaly/ side by side), so the installed tree may be moved
# to another prefix. Component "integration": the shell library, its launcher and the host
# programs; component "application": the application, the command-line export and the desktop's
# files.

install(TARGETS tessaly_preview LIBRARY DESTINATION lib/tessaly COMPONENT integration)
install(TARGETS tessaly-shell-launcher RUNTIME DESTINATION lib/tessaly COMPONENT integration)
install(TARGETS tessaly-thumbnailer tessaly-props RUNTIME DESTINATION bin COMPONENT integration)
if(TARGET tessaly-preview)
  install(TARGETS tessaly-preview RUNTIME DESTINATION bin COMPONENT integration)
endif()

if(TARGET tessaly)
  install(TARGETS tessaly RUNTIME DESTINATION bin COMPONENT application)
endif()
install(TARGETS tessaly-export RUNTIME DESTINATION bin COMPONENT application)
set(resources ${PROJECT_SOURCE_DIR}/resources)
install(FILES ${resources}/com.brennixlabs.Tessaly.desktop DESTINATION share/applications COMPONENT application)
install(FILES ${resources}/com.brennixlabs.Tessaly.metainfo.xml DESTINATION share/metainfo COMPONENT application)
install(FILES ${resources}/com.brennixlabs.Tessaly.mime.xml DESTINATION share/mime/packages
        RENAME com.brennixlabs.Tessaly.xml COMPONENT application)
install(DIRECTORY ${resources}/icons/ DESTINATION share/icons COMPONENT application)
# The build tree holds the application's icon where an installed tree does: the entry that the
# shell integration writes from the build tree names that file, as no icon theme holds it.
configure_file(${resources}/icons/hicolor/256x256/apps/com.brennixlabs.Tessaly.png
               ${CMAKE_BINARY_DIR}/share/icons/hicolor/256x256/apps/com.brennixlabs.Tessaly.png COPYONLY)

# A direct install (no DESTDIR, as a package build uses) refreshes the desktop's databases under
# the prefix, as a package manager's triggers would; a missing tool is passed over.
install(CODE [[
  if("$ENV{DESTDIR}" STREQUAL "")
    foreach(step "update-mime-database|mime" "update-desktop-database|-q|applications"
                 "gtk-update-icon-cache|-q|-t|-f|icons/hicolor")
      string(REPLACE "|" ";" words "${step}")
      list(POP_FRONT words tool)
      list(POP_BACK words folder)
      find_program(tessaly_${tool} ${tool})
      if(tessaly_${tool})
        execute_process(COMMAND ${tessaly_${tool}} ${words} "${CMAKE_INSTALL_PREFIX}/share/${folder}"
                        OUTPUT_QUIET ERROR_QUIET)
      endif()
    endforeach()
  endif()
]] COMPONENT application)
