# Runs at install time: copies the agent's production packages from agent/node_modules into
# <prefix>/agent/node_modules. package-lock.json says which packages those are (everything not
# marked "dev"), so no npm and no network are needed here, and a node_modules that no longer
# matches the lock file stops the install instead of shipping the wrong versions.
#
# Expects TAVREL_AGENT_SOURCE_DIR; file(INSTALL) applies DESTDIR itself.

if(NOT TAVREL_AGENT_SOURCE_DIR)
  message(FATAL_ERROR "TAVREL_AGENT_SOURCE_DIR is not set")
endif()
set(_lock "${TAVREL_AGENT_SOURCE_DIR}/package-lock.json")
set(_modules "${TAVREL_AGENT_SOURCE_DIR}/node_modules")
set(_dest "${CMAKE_INSTALL_PREFIX}/agent")

file(READ "${_lock}" _lock_json)
string(JSON _lock_version ERROR_VARIABLE _err GET "${_lock_json}" lockfileVersion)
if(_err OR _lock_version LESS 2)
  message(FATAL_ERROR "${_lock}: need lockfileVersion 2 or later (npm 7+), got '${_lock_version}'")
endif()

string(JSON _count LENGTH "${_lock_json}" packages)
set(_copied 0)
if(_count GREATER 0)
  math(EXPR _last "${_count} - 1")
  foreach(_i RANGE ${_last})
    string(JSON _path MEMBER "${_lock_json}" packages ${_i})
    # "" is the agent itself; anything outside node_modules is a workspace link.
    if(NOT _path MATCHES "^node_modules/")
      continue()
    endif()
    string(JSON _dev ERROR_VARIABLE _no_dev GET "${_lock_json}" packages "${_path}" dev)
    if(NOT _no_dev AND _dev)
      continue()
    endif()
    string(JSON _link ERROR_VARIABLE _no_link GET "${_lock_json}" packages "${_path}" link)
    if(NOT _no_link AND _link)
      continue()
    endif()
    string(JSON _wanted ERROR_VARIABLE _no_version GET "${_lock_json}" packages "${_path}" version)
    string(JSON _optional ERROR_VARIABLE _no_optional GET "${_lock_json}" packages "${_path}" optional)

    set(_from "${TAVREL_AGENT_SOURCE_DIR}/${_path}")
    if(NOT EXISTS "${_from}/package.json")
      # Optional packages for other platforms are never installed.
      if(NOT _no_optional AND _optional)
        continue()
      endif()
      message(FATAL_ERROR "${_from} is missing: run `npm ci` in ${TAVREL_AGENT_SOURCE_DIR} first")
    endif()
    file(READ "${_from}/package.json" _manifest)
    string(JSON _have ERROR_VARIABLE _err GET "${_manifest}" version)
    if(NOT _no_version AND NOT _have STREQUAL _wanted)
      message(FATAL_ERROR "${_path} is ${_have} but package-lock.json wants ${_wanted}: "
                          "run `npm ci` in ${TAVREL_AGENT_SOURCE_DIR}")
    endif()

    get_filename_component(_parent "${_dest}/${_path}" DIRECTORY)
    # Nested node_modules are entries of their own in the lock file, dev ones included.
    file(INSTALL "${_from}" DESTINATION "${_parent}" USE_SOURCE_PERMISSIONS MESSAGE_NEVER
         PATTERN "node_modules" EXCLUDE)
    math(EXPR _copied "${_copied} + 1")
  endforeach()
endif()
message(STATUS "Installed ${_copied} agent package(s) into $ENV{DESTDIR}${_dest}/node_modules")
