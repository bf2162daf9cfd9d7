# Run by `cmake --install`: writes the desktop entry with Exec pointing at the
# installed application (the prefix is known only now) and installs it.
# Expects WM_DESKTOP_SOURCE, WM_DESKTOP_STAGING and WENDMOOR_APP_ID.
set(program "${CMAKE_INSTALL_PREFIX}/bin/wendmoor")
# A quoted Exec argument escapes ", `, $ and \ with a backslash.
string(REPLACE "\\" "\\\\" quoted "${program}")
foreach(character "\"" "`" "$")
  string(REPLACE "${character}" "\\${character}" quoted "${quoted}")
endforeach()
set(WENDMOOR_EXEC "\"${quoted}\"")
configure_file("${WM_DESKTOP_SOURCE}" "${WM_DESKTOP_STAGING}/${WENDMOOR_APP_ID}.desktop" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE
     FILES "${WM_DESKTOP_STAGING}/${WENDMOOR_APP_ID}.desktop")
