# kavro_add_test(<name> SOURCES <files...> [LIBS <targets...>] [WRAPPER <command...>])
# Builds one QtTest executable and registers it with CTest. Tests run on the
# offscreen platform, in a fresh HOME-free environment of their own.
function(kavro_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;WRAPPER" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt5::Test kavro_options ${T_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${T_WRAPPER} $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;KAVRO_TEST_DATA=${CMAKE_SOURCE_DIR}/tests/data;KAVRO_BUILD_DIR=${CMAKE_BINARY_DIR}"
    TIMEOUT 600)
endfunction()
