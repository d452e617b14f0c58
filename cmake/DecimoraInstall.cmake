# What `cmake --install` puts under the prefix:
#   bin/decimora
#   share/decimora/LICENSE, share/decimora/guide/     the Help menu's documents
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
