# Configuring against cpp-httplib goes through only when the project sees the
# library with the features the shared library was built with. A small
# project that takes the library the way this one does is configured against
# the installed library, against a pkg-config file that leaves a feature's
# definition out, and against a library built without the features.
#
#   cmake -DSOURCE_DIR=<checkout> -DWORK_DIR=<scratch folder> -P httplib_flags.cmake

cmake_minimum_required(VERSION 3.21)

execute_process(COMMAND pkg-config --variable=pcfiledir cpp-httplib
                OUTPUT_VARIABLE pc_dir OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "no pkg-config file for cpp-httplib")
endif()
file(READ ${pc_dir}/cpp-httplib.pc installed_pc)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/project ${WORK_DIR}/stub)
file(WRITE ${WORK_DIR}/project/CMakeLists.txt
  "cmake_minimum_required(VERSION 3.21)\n"
  "project(httplib_flags_check LANGUAGES CXX)\n"
  "set(CMAKE_CXX_STANDARD 20)\n"
  "include(${SOURCE_DIR}/cmake/Httplib.cmake)\n")

# A library of that name that was built without any of the features.
file(WRITE ${WORK_DIR}/stub/stub.cpp "int cpp_httplib_stub() { return 0; }\n")
execute_process(COMMAND c++ -shared -fPIC -o ${WORK_DIR}/stub/libcpp-httplib.so
                        ${WORK_DIR}/stub/stub.cpp RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot build the stub library")
endif()

string(REPLACE " -DCPPHTTPLIB_BROTLI_SUPPORT" "" without_brotli_pc "${installed_pc}")
string(REPLACE "Libs: -L\${libdir}" "Libs: -L${WORK_DIR}/stub" stub_pc "${installed_pc}")
if(without_brotli_pc STREQUAL installed_pc OR stub_pc STREQUAL installed_pc)
  message(FATAL_ERROR "the installed pkg-config file has an unexpected form:\n${installed_pc}")
endif()

set(failures 0)
# case name | pkg-config file | configures | text in the output
foreach(case IN ITEMS
    "as installed|installed_pc|1|"
    "definition left out|without_brotli_pc|0|lack -DCPPHTTPLIB_BROTLI_SUPPORT"
    "library without the features|stub_pc|0|does not match the shared library")
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 pc_var)
  list(GET fields 2 should_configure)
  list(LENGTH fields n)
  set(expected_text "")
  if(n GREATER 3)
    list(GET fields 3 expected_text)
  endif()
  string(MAKE_C_IDENTIFIER "${name}" dir_name)
  set(dir ${WORK_DIR}/${dir_name})
  file(WRITE ${dir}/pc/cpp-httplib.pc "${${pc_var}}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${dir}/pc
            ${CMAKE_COMMAND} -S ${WORK_DIR}/project -B ${dir}/build
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(configured 0)
  if(rc EQUAL 0)
    set(configured 1)
  endif()
  string(REPLACE "\n" " " all "${out} ${err}")
  string(REGEX REPLACE " +" " " all "${all}")
  if(NOT configured EQUAL should_configure)
    message(SEND_ERROR "${name}: configured ${configured}, expected ${should_configure}:\n${out}\n${err}")
    math(EXPR failures "${failures} + 1")
  elseif(expected_text AND NOT all MATCHES "${expected_text}")
    message(SEND_ERROR "${name}: the output does not say \"${expected_text}\":\n${err}")
    math(EXPR failures "${failures} + 1")
  else()
    message(STATUS "${name}: as expected")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
