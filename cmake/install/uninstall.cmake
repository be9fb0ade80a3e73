# `make uninstall`: removes the files that the install manifest lists, and the
# program's own helper and documentation folders once they are empty. Nothing
# else is touched.
#
# In: MANIFEST (install_manifest.txt of the build tree), HELPER_DIR and DOC_DIR
# (the helper and documentation folders relative to the prefix, such as
# libexec/tavrin and share/doc/tavrin; DOC_DIR may be left out).

if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "nothing to uninstall: ${MANIFEST} is missing (it is written by make install)")
endif()

file(STRINGS "${MANIFEST}" files)
set(folders "")
foreach(file IN LISTS files)
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    file(REMOVE "${file}")
    if(EXISTS "${file}" OR IS_SYMLINK "${file}")
      message(FATAL_ERROR "cannot remove ${file}")
    endif()
    message(STATUS "Removed: ${file}")
  else()
    message(STATUS "Already gone: ${file}")
  endif()
  get_filename_component(folder "${file}" DIRECTORY)
  if(folder MATCHES "/${HELPER_DIR}$" OR (DOC_DIR AND folder MATCHES "/${DOC_DIR}$"))
    list(APPEND folders "${folder}")
  endif()
endforeach()

list(REMOVE_DUPLICATES folders)
foreach(folder IN LISTS folders)
  file(GLOB left "${folder}/*" "${folder}/.*")
  if(IS_DIRECTORY "${folder}" AND NOT left)
    file(REMOVE_RECURSE "${folder}")
  endif()
endforeach()
