# Runs at install time for the cross-built Windows tree: Qt's plug-ins the program loads, then every
# DLL that tavrel.exe, data\app.dll and those plug-ins link, found in the SDK and the compiler's
# runtime folders and copied beside tavrel.exe (Windows searches the program's folder first, for the
# module in data\ too), and qt.conf pointing Qt at plugins\.
#
# Expects TAVREL_DEPLOY_EXE, TAVREL_DEPLOY_MODULE, TAVREL_DEPLOY_PLUGIN_ROOT, TAVREL_DEPLOY_PLUGINS
# (category/name pairs), TAVREL_DEPLOY_OPENED (DLLs the module opens itself, which no import names),
# TAVREL_DEPLOY_DIRS, TAVREL_DEPLOY_OBJDUMP and TAVREL_DEPLOY_SCRATCH (a folder of
# the build's).

set(_dest "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(_plugins)
foreach(_plugin IN LISTS TAVREL_DEPLOY_PLUGINS)
  set(_from "${TAVREL_DEPLOY_PLUGIN_ROOT}/${_plugin}.dll")
  if(NOT EXISTS "${_from}")
    message(FATAL_ERROR "Qt plug-in ${_plugin}.dll is missing from ${TAVREL_DEPLOY_PLUGIN_ROOT}")
  endif()
  get_filename_component(_category "${_plugin}" DIRECTORY)
  file(INSTALL "${_from}" DESTINATION "${_dest}/plugins/${_category}")
  list(APPEND _plugins "${_from}")
endforeach()

# The resolver asks for every name in lower case, as Windows would find it, but this file system
# is case-sensitive (Qt6Core.dll): look in a folder of lower-case links and copy the real files.
set(_lower "${TAVREL_DEPLOY_SCRATCH}/deploy-dll-names")
file(REMOVE_RECURSE "${_lower}")
file(MAKE_DIRECTORY "${_lower}")
set(_real_names)
foreach(_dir IN LISTS TAVREL_DEPLOY_DIRS)
  file(GLOB _dlls "${_dir}/*.dll")
  foreach(_dll IN LISTS _dlls)
    get_filename_component(_name "${_dll}" NAME)
    string(TOLOWER "${_name}" _lname)
    if(NOT EXISTS "${_lower}/${_lname}")
      file(CREATE_LINK "${_dll}" "${_lower}/${_lname}" SYMBOLIC)
      set("_real_${_lname}" "${_dll}")
    endif()
  endforeach()
endforeach()

# The DLLs the module opens on first use: copied like the others, and what they link in turn.
set(_opened)
foreach(_name IN LISTS TAVREL_DEPLOY_OPENED)
  string(TOLOWER "${_name}" _lname)
  if(NOT DEFINED "_real_${_lname}")
    message(FATAL_ERROR "${_name}, which the app module opens, is in none of: ${TAVREL_DEPLOY_DIRS}")
  endif()
  list(APPEND _opened "${_real_${_lname}}")
endforeach()

set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM "windows+pe")
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL "objdump")
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND "${TAVREL_DEPLOY_OBJDUMP}")
file(GET_RUNTIME_DEPENDENCIES
  RESOLVED_DEPENDENCIES_VAR _resolved
  UNRESOLVED_DEPENDENCIES_VAR _unresolved
  EXECUTABLES "${TAVREL_DEPLOY_EXE}"
  LIBRARIES "${TAVREL_DEPLOY_MODULE}" ${_plugins} ${_opened}
  DIRECTORIES "${_lower}"
  PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-")
# What none of those folders holds is the system's own (kernel32, user32, ws2_32, ...).
list(SORT _unresolved)
string(REPLACE ";" " " _system "${_unresolved}")
message(STATUS "System DLLs left to Windows: ${_system}")
list(SORT _resolved)
foreach(_dll IN LISTS _resolved)
  get_filename_component(_lname "${_dll}" NAME)
  string(TOLOWER "${_lname}" _lname)
  file(INSTALL "${_real_${_lname}}" DESTINATION "${_dest}")
endforeach()
foreach(_dll IN LISTS _opened)
  file(INSTALL "${_dll}" DESTINATION "${_dest}")
endforeach()
list(APPEND _resolved ${_opened})
list(REMOVE_DUPLICATES _resolved)
list(LENGTH _resolved _count)
message(STATUS "Deployed ${_count} DLL(s) beside tavrel.exe")

file(WRITE "${_dest}/qt.conf" "[Paths]\nPrefix = .\nPlugins = plugins\n")
