# Every source under src/ includes only from its own layer or from one below
# it. A layer is a top folder of src/, or a feature's gui/ folder; layers of
# the same rank sit beside each other and do not include each other.
#
#   cmake -DSRC_DIR=<checkout>/src -P include_layers.cmake
#
# An include counts when its first folder is a folder of src/ or a layer of
# the table (quoted or in angle brackets), or when it is a path relative to the including file
# ("../ui/x.h", "x.h"). Other includes (Qt, the standard library, other
# libraries) are not the program's layers. Lines commented out with // do not
# count. Every file must sit in a layer of the table.

cmake_minimum_required(VERSION 3.21)

if(NOT DEFINED SRC_DIR OR NOT IS_DIRECTORY "${SRC_DIR}")
  message(FATAL_ERROR "SRC_DIR must name the src folder to check")
endif()
get_filename_component(SRC_DIR "${SRC_DIR}" REALPATH)

# rank | layers, lowest first
set(layer_table
  "0|storage"
  "1|intake filters statistics"
  "2|engine"
  "3|session replay"
  "4|widgets"
  "5|intake/gui filters/gui statistics/gui"
  "6|ui"
  "7|app")
foreach(row IN LISTS layer_table)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 rank)
  list(GET fields 1 names)
  string(REPLACE " " ";" names "${names}")
  foreach(name IN LISTS names)
    string(REPLACE "/" "_" key "${name}")
    set(rank_of_${key} ${rank})
    string(REGEX MATCH "^[^/]+" top "${name}")
    list(APPEND layer_tops ${top})
  endforeach()
endforeach()

# The layer of a path relative to src/: "statistics/gui/x.cpp" is
# statistics/gui, "statistics/x.cpp" is statistics, "x.cpp" has none.
function(layer_of relative out)
  string(REPLACE "/" ";" parts "${relative}")
  list(LENGTH parts n)
  set(layer "")
  if(n GREATER 2)
    list(GET parts 1 second)
    if(second STREQUAL "gui")
      list(GET parts 0 first)
      set(layer "${first}/gui")
    endif()
  endif()
  if(layer STREQUAL "" AND n GREATER 1)
    list(GET parts 0 layer)
  endif()
  set(${out} "${layer}" PARENT_SCOPE)
endfunction()

function(rank_of layer out)
  string(REPLACE "/" "_" key "${layer}")
  if(DEFINED rank_of_${key})
    set(${out} ${rank_of_${key}} PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

file(GLOB_RECURSE sources LIST_DIRECTORIES false RELATIVE "${SRC_DIR}"
     "${SRC_DIR}/*.h" "${SRC_DIR}/*.hpp" "${SRC_DIR}/*.cpp" "${SRC_DIR}/*.cc")
list(SORT sources)

set(faults "")
set(checked 0)
foreach(relative IN LISTS sources)
  layer_of("${relative}" own)
  rank_of("${own}" own_rank)
  if(own_rank STREQUAL "")
    if(own STREQUAL "")
      set(own "the top of src")
    endif()
    list(APPEND faults "${relative}: ${own} is not in the layer table")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  get_filename_component(file_dir "${SRC_DIR}/${relative}" DIRECTORY)

  file(STRINGS "${SRC_DIR}/${relative}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
      continue()
    endif()
    set(bracket "${CMAKE_MATCH_1}")
    set(target "${CMAKE_MATCH_2}")
    set(target_relative "")
    string(REGEX MATCH "^[^/]+" first "${target}")
    if(NOT target STREQUAL first AND NOT first STREQUAL "." AND NOT first STREQUAL ".."
       AND (IS_DIRECTORY "${SRC_DIR}/${first}" OR first IN_LIST layer_tops))
      set(target_relative "${target}")
    elseif(bracket STREQUAL "\"")
      # A path relative to the including file, as the preprocessor tries
      # first for a quoted include.
      get_filename_component(resolved "${target}" ABSOLUTE BASE_DIR "${file_dir}")
      file(RELATIVE_PATH target_relative "${SRC_DIR}" "${resolved}")
      if(target_relative MATCHES "^\\.\\./")
        set(target_relative "")
      endif()
    endif()
    if(target_relative STREQUAL "")
      continue()
    endif()
    layer_of("${target_relative}" theirs)
    if(theirs STREQUAL own)
      continue()
    endif()
    rank_of("${theirs}" their_rank)
    if(their_rank STREQUAL "")
      if(theirs STREQUAL "")
        set(theirs "the top of src")
      endif()
      list(APPEND faults "${relative}: includes ${target}: ${theirs} is not in the layer table")
    elseif(their_rank GREATER own_rank)
      list(APPEND faults "${relative}: includes ${target}: ${theirs} is above ${own}")
    elseif(their_rank EQUAL own_rank)
      list(APPEND faults "${relative}: includes ${target}: ${theirs} is beside ${own}")
    endif()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "no sources found under ${SRC_DIR}")
endif()
if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "includes against the layer order:\n${text}")
endif()
message(STATUS "${checked} files include only from their own layer or below")
