# What `cmake --install` puts under the prefix:
#   bin/decimora
#   share/decimora/LICENSE, share/decimora/guide/     the Help menu's documents
#   share/applications/decimora.desktop              menu entry, "open with" for OBJ, PLY, STL
#   share/icons/hicolor/NxN/apps/decimora.png        the program's icon
#   share/mime/packages/decimora.xml                 the PLY type Debian lacks
# The program finds share/decimora from its own folder (app/platform_help.cpp),
# so the build tree keeps a copy of it beside the program as well.

set(_shared "${CMAKE_BINARY_DIR}/share/decimora")
configure_file("${CMAKE_SOURCE_DIR}/LICENSE" "${_shared}/LICENSE" COPYONLY)
file(GLOB_RECURSE _guide RELATIVE "${CMAKE_SOURCE_DIR}/docs/guide" CONFIGURE_DEPENDS
     "${CMAKE_SOURCE_DIR}/docs/guide/*")
foreach(_file IN LISTS _guide)
    configure_file("${CMAKE_SOURCE_DIR}/docs/guide/${_file}" "${_shared}/guide/${_file}" COPYONLY)
endforeach()

install(TARGETS decimora RUNTIME DESTINATION bin)
install(FILES "${CMAKE_SOURCE_DIR}/LICENSE" DESTINATION share/decimora)
install(DIRECTORY "${CMAKE_SOURCE_DIR}/docs/guide/" DESTINATION share/decimora/guide)
install(DIRECTORY "${CMAKE_SOURCE_DIR}/resources/desktop/hicolor" DESTINATION share/icons)
install(FILES "${CMAKE_SOURCE_DIR}/resources/desktop/decimora.xml" DESTINATION share/mime/packages)
install(CODE "set(DECIMORA_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")\nset(DECIMORA_BINARY_DIR \"${CMAKE_BINARY_DIR}\")")
install(SCRIPT "${CMAKE_SOURCE_DIR}/cmake/install_desktop_entry.cmake")
