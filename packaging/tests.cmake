# CTest registration for packaging: all fast, none needs root.
if(NOT VELTARO_BUILD_TESTS OR NOT UNIX OR APPLE)
  return()
endif()

set(_pkg_tests "${CMAKE_CURRENT_LIST_DIR}/tests")
add_test(NAME packaging.linux_installer COMMAND bash "${_pkg_tests}/linux_installer_test.sh")
add_test(NAME packaging.agent_modules COMMAND bash "${_pkg_tests}/agent_modules_test.sh")
# Installs this build into a scratch folder: the layout, and tavrel.iss's [Files] against it.
add_test(NAME packaging.install_tree
  COMMAND bash "${_pkg_tests}/install_tree_test.sh" "${CMAKE_BINARY_DIR}" "${CMAKE_BINARY_DIR}/packaging-test/install-tree")
# The .deb unpacked into a scratch root, and its tavrel started from there.
add_test(NAME packaging.deb_scratch_root
  COMMAND bash "${_pkg_tests}/deb_scratch_root_test.sh" "${CMAKE_BINARY_DIR}" "${CMAKE_BINARY_DIR}/packaging-test/deb")
# The Windows installer's helpers: the pinned node.exe fetch and the [Files] check of a Windows tree.
add_test(NAME packaging.windows_tools COMMAND bash "${PROJECT_SOURCE_DIR}/tools/windows/tests/windows_tools_test.sh")
set_tests_properties(packaging.linux_installer packaging.agent_modules packaging.install_tree packaging.deb_scratch_root
  packaging.windows_tools
  PROPERTIES LABELS packaging TIMEOUT 300)
