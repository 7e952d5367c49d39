# The unit and UI test programs under wine, one wine start per program: the skip list beside this
# file names what wine cannot run, with the reason. The prefix and Node's Windows build are set up
# once for both.
set(_wine_work ${CMAKE_BINARY_DIR}/windows-test)
set(_wine_runner ${CMAKE_CURRENT_LIST_DIR}/run_under_wine.py)
set(_wine_skips ${CMAKE_CURRENT_LIST_DIR}/wine_skips.txt)

add_test(NAME windows.tests_setup
  COMMAND bash -c "\"$0\" \"$1\" && python3 \"$2\" --prepare-only --build \"$3\" --sdk \"$4\""
          ${PROJECT_SOURCE_DIR}/tools/windows/fetch_node_exe.sh ${_wine_work}/node ${_wine_runner}
          ${CMAKE_BINARY_DIR} ${VELTARO_WIN_SDK_DIR})
set_tests_properties(windows.tests_setup PROPERTIES LABELS windows TIMEOUT 600 FIXTURES_SETUP wine_tests)

foreach(program unit_tests ui_tests module_tests)
  add_test(NAME windows.${program}
    COMMAND python3 ${_wine_runner} --build ${CMAKE_BINARY_DIR} --sdk ${VELTARO_WIN_SDK_DIR}
            --node-dir ${_wine_work}/node --skips ${_wine_skips} --run ${program}.exe
            --programs unit_tests.exe ui_tests.exe module_tests.exe)
  set_tests_properties(windows.${program} PROPERTIES LABELS windows TIMEOUT 900 FIXTURES_REQUIRED wine_tests)
endforeach()
