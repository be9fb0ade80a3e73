# Install step: the menu entry, written with the absolute path of the installed
# tavrin_app under the prefix of this install (which `cmake --install --prefix`
# and CPack choose only now, after the build was configured).
#
# In: TAVRIN_DESKTOP_TEMPLATE, TAVRIN_DESKTOP_STAGING (a folder of the build
# tree), TAVRIN_BINDIR and TAVRIN_APPLICATIONS_DIR (relative to the prefix, or
# absolute), and the install's own CMAKE_INSTALL_PREFIX.

function(tavrin_prefixed out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

# One Exec argument in the desktop-entry form: reserved characters put it in
# double quotes, where " ` $ and \ take a backslash; then the value as a whole
# is an escaped string, which doubles every backslash. % is always doubled.
function(tavrin_exec_quote out arg)
  string(REPLACE "%" "%%" arg "${arg}")
  if(arg MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`]")
    string(REPLACE "\\" "\\\\" arg "${arg}")
    string(REPLACE "\"" "\\\"" arg "${arg}")
    string(REPLACE "`" "\\`" arg "${arg}")
    string(REPLACE "$" "\\$" arg "${arg}")
    string(REPLACE "\\" "\\\\" arg "${arg}")
    set(arg "\"${arg}\"")
  endif()
  set(${out} "${arg}" PARENT_SCOPE)
endfunction()

tavrin_prefixed(bindir "${TAVRIN_BINDIR}")
tavrin_prefixed(applications "${TAVRIN_APPLICATIONS_DIR}")
tavrin_exec_quote(TAVRIN_DESKTOP_EXEC "${bindir}/tavrin_app")

# A staging file per content: installs into two prefixes at once never share one.
string(MD5 key "${TAVRIN_DESKTOP_EXEC}")
set(staged "${TAVRIN_DESKTOP_STAGING}/${key}/com.tavrin.app.desktop")
configure_file("${TAVRIN_DESKTOP_TEMPLATE}" "${staged}" @ONLY)
file(INSTALL DESTINATION "${applications}" TYPE FILE FILES "${staged}")
