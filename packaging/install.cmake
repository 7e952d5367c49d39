# How tavrel ships. `cmake --install <build> --prefix P` gives the same layout as the build folder:
#
#   P/tavrel                  the host (tavrel.exe)
#   P/data/app.so             the app module the host loads from data/ (app.dll)
#   P/data/fonts/             NotoSansSC*.ttf|otf when TAVREL_FONTS_DIR names them
#   P/agent/                  the agent: package.json, package-lock.json, src/, config/ and
#                             node_modules/ with production packages only
#
# Images and the region data are Qt resources inside the module; no tests, no stand-ins.
# Everything above is the component "tavrel". The Debian package adds the component "desktop"
# (/usr/bin/tavrel, the .desktop entry, icons), which a plain `cmake --install` leaves out.

include_guard(GLOBAL)

set(TAVREL_FONTS_DIR "" CACHE PATH "Folder whose NotoSansSC*.ttf/otf files ship in data/fonts (empty: the system's CJK fonts)")
set(TAVREL_DEB_PREFIX "/opt/tavrel" CACHE PATH "Where the Debian package puts the install tree")
set(TAVREL_DEB_MAINTAINER "Quorvex" CACHE STRING "Maintainer field of the Debian package")

set(_pkg_dir "${CMAKE_CURRENT_LIST_DIR}")
set(_agent_dir "${PROJECT_SOURCE_DIR}/agent")

# On Windows the DLLs tavrel.exe and app.dll load (Qt, QCoro, OpenSSL, SQLite) are collected for deployment below.
set(_runtime_set)
if(WIN32 AND NOT CMAKE_CROSSCOMPILING)
  set(_runtime_set RUNTIME_DEPENDENCY_SET tavrel_runtime)
endif()
install(TARGETS tavrel ${_runtime_set}
  RUNTIME DESTINATION . COMPONENT tavrel)
# The import library of app.dll is of no use to anyone; it stays out of every install.
install(TARGETS app ${_runtime_set}
  LIBRARY DESTINATION data COMPONENT tavrel
  RUNTIME DESTINATION data COMPONENT tavrel
  ARCHIVE DESTINATION lib COMPONENT tavrel_devel EXCLUDE_FROM_ALL)

install(DIRECTORY DESTINATION data/fonts COMPONENT tavrel)
if(TAVREL_FONTS_DIR)
  install(DIRECTORY "${TAVREL_FONTS_DIR}/" DESTINATION data/fonts COMPONENT tavrel
    FILES_MATCHING PATTERN "NotoSansSC*.ttf" PATTERN "NotoSansSC*.otf")
endif()

install(FILES "${_agent_dir}/package.json" "${_agent_dir}/package-lock.json"
  DESTINATION agent COMPONENT tavrel)
# Profile.json and data.json are the merchant's data that the app writes for the agent at run time.
install(DIRECTORY "${_agent_dir}/src" "${_agent_dir}/config"
  DESTINATION agent COMPONENT tavrel
  REGEX "/src/data/(Profile|data)\\.json$" EXCLUDE)
install(CODE "set(TAVREL_AGENT_SOURCE_DIR \"${_agent_dir}\")
include(\"${_pkg_dir}/install_agent_modules.cmake\")" COMPONENT tavrel)

if(WIN32 AND CMAKE_CROSSCOMPILING)
  # Cross-built with mingw-w64 against the SDK: Qt 6.4 has no deploy script and windeployqt is a
  # Windows program, so the plug-ins are named here and their DLLs found with objdump.
  set(_qt_plugin_root "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS}")
  if(NOT QT6_INSTALL_PREFIX)
    get_filename_component(_qt_plugin_root "$<TARGET_FILE_DIR:Qt6::Core>/../plugins" ABSOLUTE)
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
    OUTPUT_VARIABLE _cxx_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(_cxx_runtime_dir "${_cxx_runtime}" DIRECTORY)
  find_program(TAVREL_OBJDUMP NAMES ${CMAKE_CXX_COMPILER_TARGET}-objdump x86_64-w64-mingw32-objdump objdump REQUIRED)
  set(_deploy_plugins
    platforms/qwindows styles/qwindowsvistastyle
    imageformats/qsvg imageformats/qico imageformats/qjpeg imageformats/qgif
    iconengines/qsvgicon
    tls/qopensslbackend tls/qschannelbackend)
  install(CODE "set(TAVREL_DEPLOY_EXE \"$<TARGET_FILE:tavrel>\")
set(TAVREL_DEPLOY_MODULE \"$<TARGET_FILE:app>\")
set(TAVREL_DEPLOY_PLUGIN_ROOT \"${_qt_plugin_root}\")
set(TAVREL_DEPLOY_PLUGINS \"${_deploy_plugins}\")
set(TAVREL_DEPLOY_OPENED \"${VELTARO_OPENED_LIBRARIES}\")
set(TAVREL_DEPLOY_DIRS \"${VELTARO_WIN_SDK_DIR}/bin;$<TARGET_FILE_DIR:Qt6::Core>;${_cxx_runtime_dir}\")
set(TAVREL_DEPLOY_OBJDUMP \"${TAVREL_OBJDUMP}\")
set(TAVREL_DEPLOY_SCRATCH \"${CMAKE_BINARY_DIR}\")
include(\"${_pkg_dir}/windows/deploy_runtime.cmake\")" COMPONENT tavrel)

  # Tavrel-X.Y.Z-windows.exe, built here: ISCC from tools/windows' npm project, run under wine.
  add_custom_target(windows_installer
    COMMAND "${PROJECT_SOURCE_DIR}/tools/windows/make_installer.sh" --output "${VELTARO_WINDOWS_INSTALLER}"
            "${CMAKE_BINARY_DIR}"
    BYPRODUCTS "${VELTARO_WINDOWS_INSTALLER}"
    DEPENDS tavrel app
    COMMENT "Building ${VELTARO_WINDOWS_INSTALLER}"
    VERBATIM USES_TERMINAL)
elseif(WIN32)
  # Every DLL from the link graph beside tavrel.exe (the module's too: the program's folder is
  # searched first); then windeployqt for Qt's plug-ins, looking at the module as well.
  install(RUNTIME_DEPENDENCY_SET tavrel_runtime
    DIRECTORIES "$<TARGET_FILE_DIR:Qt6::Core>" "${VCPKG_INSTALLED_DIR}/${VCPKG_TARGET_TRIPLET}/bin"
    PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-"
    POST_EXCLUDE_REGEXES ".*[/\\\\][Ss]ystem32[/\\\\].*"
    RUNTIME DESTINATION . COMPONENT tavrel)
  # The DLLs the module opens itself: no import names them.
  foreach(_opened IN LISTS VELTARO_OPENED_LIBRARIES)
    install(FILES "${VCPKG_INSTALLED_DIR}/${VCPKG_TARGET_TRIPLET}/bin/${_opened}" DESTINATION . COMPONENT tavrel)
  endforeach()
  if(COMMAND qt_generate_deploy_script)
    qt_generate_deploy_script(TARGET tavrel OUTPUT_SCRIPT _tavrel_qt_deploy CONTENT "
qt_deploy_runtime_dependencies(
  EXECUTABLE \"$<TARGET_FILE_NAME:tavrel>\"
  ADDITIONAL_LIBRARIES \"data/$<TARGET_FILE_NAME:app>\"
  BIN_DIR .
  LIB_DIR .
  PLUGINS_DIR plugins
  GENERATE_QT_CONF
  NO_TRANSLATIONS)
")
    install(SCRIPT "${_tavrel_qt_deploy}" COMPONENT tavrel)
  else()
    message(WARNING "Qt ${Qt6_VERSION} has no qt_generate_deploy_script (6.5+): the install tree lacks Qt's DLLs")
  endif()
endif()

# The Linux installer (Tavrel-X.Y.Z-linux.run): a fresh install tree packed behind installer_stub.sh.
if(UNIX AND NOT APPLE)
  set(_run_tree "${CMAKE_BINARY_DIR}/linux-installer-tree")
  set(_run_file "${CMAKE_BINARY_DIR}/Tavrel-${PROJECT_VERSION}-linux.run")
  add_custom_target(linux_installer
    COMMAND ${CMAKE_COMMAND} "-DKEY=${VELTARO_UPDATE_SIGNING_KEY}" "-DALLOW=${VELTARO_ALLOW_UNSIGNED_UPDATES}"
            "-DWHAT=Tavrel-${PROJECT_VERSION}-linux.run" -P "${_pkg_dir}/check_signing_key.cmake"
    COMMAND ${CMAKE_COMMAND} -E rm -rf "${_run_tree}"
    COMMAND ${CMAKE_COMMAND} --install "${CMAKE_BINARY_DIR}" --prefix "${_run_tree}" --component tavrel --strip
    COMMAND "${_pkg_dir}/linux/make_installer.sh" --version "${PROJECT_VERSION}" --output "${_run_file}"
            --tree "${_run_tree}"
    BYPRODUCTS "${_run_file}"
    DEPENDS tavrel app
    COMMENT "Building Tavrel-${PROJECT_VERSION}-linux.run"
    VERBATIM USES_TERMINAL)

  # What only the Debian package carries: absolute paths, so never part of a plain install.
  install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}/usr/bin\")
file(CREATE_LINK \"${TAVREL_DEB_PREFIX}/tavrel\" \"\$ENV{DESTDIR}/usr/bin/tavrel\" SYMBOLIC)"
    COMPONENT desktop EXCLUDE_FROM_ALL)
  install(FILES "${_pkg_dir}/linux/tavrel.desktop" DESTINATION /usr/share/applications
    COMPONENT desktop EXCLUDE_FROM_ALL)
  foreach(_size 16 32 64 256)
    install(FILES "${PROJECT_SOURCE_DIR}/host/resources/tavrel_${_size}.png"
      DESTINATION /usr/share/icons/hicolor/${_size}x${_size}/apps RENAME tavrel.png
      COMPONENT desktop EXCLUDE_FROM_ALL)
  endforeach()

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME tavrel)
  set(CPACK_PACKAGE_VENDOR "${VELTARO_COMPANY_NAME}")
  set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${VELTARO_PRODUCT_NAME}: merchant materials and automated store opening")
  set(CPACK_PACKAGE_DESCRIPTION
    "The ${VELTARO_PRODUCT_NAME} desktop app (tavrel) with its local automation agent, which drives Chromium.")
  set(CPACK_PACKAGE_INSTALL_DIRECTORY tavrel)
  # Installed through DESTDIR, so that the absolute destinations (/usr/bin, /usr/share) land in
  # the package and not on the build machine; the prefix then comes from CPACK_INSTALL_PREFIX.
  set(CPACK_SET_DESTDIR ON)
  set(CPACK_INSTALL_PREFIX "${TAVREL_DEB_PREFIX}")
  set(CPACK_PACKAGING_INSTALL_PREFIX "${TAVREL_DEB_PREFIX}")
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENTS_ALL tavrel desktop)
  set(CPACK_DEBIAN_PACKAGE_NAME tavrel)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TAVREL_DEB_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Found with `dpkg -S` on what `ldd` lists for tavrel and data/app.so; libqt6gui6 also carries
  # the xcb platform plug-in, libqt6svg6 the SVG icon plug-ins, libssl3 what Qt's TLS backend
  # loads at run time. The agent needs Node.js 20 (Debian 12's own nodejs is 18) and a Chromium.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6core6 (>= 6.4), libqt6gui6 (>= 6.4), libqt6widgets6 (>= 6.4), libqt6network6 (>= 6.4), \
libqt6websockets6 (>= 6.4), libqt6svg6 (>= 6.4), \
libqcoro6core0 (>= 0.8), libqcoro6network0 (>= 0.8), libqcoro6websockets0 (>= 0.8), \
libssl3 (>= 3.0), libsqlite3-0, libstdc++6 (>= 12), libgcc-s1, libc6 (>= 2.36), \
nodejs (>= 20), chromium, fonts-noto-cjk")
  configure_file("${_pkg_dir}/linux/postrm.in" "${CMAKE_BINARY_DIR}/packaging/postrm" @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CMAKE_BINARY_DIR}/packaging/postrm")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_SOURCE_GENERATOR "")
  # cpack reads this before it packs anything: a build without the update signing key is refused
  # unless the builder opted out by name (the cache setting, or the environment at cpack time).
  file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/packaging/cpack_signing_check.cmake" CONTENT
"set(KEY \"${VELTARO_UPDATE_SIGNING_KEY}\")
set(ALLOW \"${VELTARO_ALLOW_UNSIGNED_UPDATES}\")
set(WHAT \"the Debian package\")
include(\"${_pkg_dir}/check_signing_key.cmake\")
")
  set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_BINARY_DIR}/packaging/cpack_signing_check.cmake")
  include(CPack)
endif()

include("${CMAKE_CURRENT_LIST_DIR}/tests.cmake")
