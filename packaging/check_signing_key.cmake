# The packaging steps' refusal of a release that would take any manifest: a package of a build
# without VELTARO_UPDATE_SIGNING_KEY is made only when the builder opts out by name.
#
#   cmake -DKEY=<VELTARO_UPDATE_SIGNING_KEY> -DALLOW=<VELTARO_ALLOW_UNSIGNED_UPDATES> -DWHAT=<package> -P check_signing_key.cmake
#
# Also included by the CPack project file, with the same three variables set. The opt-out is the
# cache setting VELTARO_ALLOW_UNSIGNED_UPDATES=ON or the same name set to 1 in the environment.

if(NOT DEFINED WHAT)
  set(WHAT "this package")
endif()
if(KEY)
  # Base64 of a raw 32-byte Ed25519 public key: 43 characters and one "=".
  if(NOT KEY MATCHES "^[A-Za-z0-9+/]+=$")
    message(FATAL_ERROR "VELTARO_UPDATE_SIGNING_KEY is not base64 of a 32-byte Ed25519 public key: ${KEY}")
  endif()
  string(LENGTH "${KEY}" _key_length)
  if(NOT _key_length EQUAL 44)
    message(FATAL_ERROR "VELTARO_UPDATE_SIGNING_KEY is not base64 of a 32-byte Ed25519 public key (${_key_length} characters, not 44)")
  endif()
  return()
endif()
if(ALLOW OR "$ENV{VELTARO_ALLOW_UNSIGNED_UPDATES}" STREQUAL "1")
  message(STATUS "Packaging ${WHAT} without an update signing key (VELTARO_ALLOW_UNSIGNED_UPDATES): "
                 "it takes any manifest its update server sends")
  return()
endif()
message(FATAL_ERROR "Refusing to package ${WHAT}: the build has no VELTARO_UPDATE_SIGNING_KEY, so the program "
  "would take any manifest and installer its update server or a mirror sends. Configure it with "
  "-DVELTARO_UPDATE_SIGNING_KEY=<base64 of the Ed25519 public key that signs latest.json>, or opt out by name "
  "with -DVELTARO_ALLOW_UNSIGNED_UPDATES=ON (or VELTARO_ALLOW_UNSIGNED_UPDATES=1 in the environment).")
