# Run by `cmake --install`: writes the desktop entry with the installed
# program's absolute path, so that menus start it whatever PATH holds, and
# installs it under share/applications. Needs DECIMORA_SOURCE_DIR and
# DECIMORA_BINARY_DIR; CMAKE_INSTALL_PREFIX is the prefix of this install.

# Exec quotes the path; inside the quotes '"', '`', '$' and '\' take a
# backslash, which the file's own string escaping doubles, and '%' is
# written twice.
set(_exec "${CMAKE_INSTALL_PREFIX}/bin/decimora")
string(REPLACE "\\" "\\\\\\\\" _exec "${_exec}")
foreach(_char "\"" "`" "$")
    string(REPLACE "${_char}" "\\\\${_char}" _exec "${_exec}")
endforeach()
string(REPLACE "%" "%%" _exec "${_exec}")
set(DECIMORA_EXEC "\"${_exec}\"")

set(_entry "${DECIMORA_BINARY_DIR}/install/decimora.desktop")
configure_file("${DECIMORA_SOURCE_DIR}/resources/desktop/decimora.desktop.in" "${_entry}" @ONLY)
file(INSTALL "${_entry}" DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications")
