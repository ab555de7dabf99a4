# The layer check of include_layers.cmake finds an include planted in a
# scratch copy of src/ and names the file and the include; includes that keep
# to the layer order leave the copy clean.
#
#   cmake -DSOURCE_DIR=<checkout> -DWORK_DIR=<scratch folder> -P include_layers_planted.cmake

cmake_minimum_required(VERSION 3.21)

set(checker ${CMAKE_CURRENT_LIST_DIR}/include_layers.cmake)
set(copy ${WORK_DIR}/src)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(COPY ${SOURCE_DIR}/src DESTINATION ${WORK_DIR})

function(run_check out_rc out_text)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSRC_DIR=${copy} -P ${checker}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \t\n]+" " " all "${out} ${err}")
  set(${out_rc} ${rc} PARENT_SCOPE)
  set(${out_text} "${all}" PARENT_SCOPE)
endfunction()

set(failures 0)
run_check(rc all)
if(NOT rc EQUAL 0)
  message(SEND_ERROR "the unchanged copy is not clean: ${all}")
  math(EXPR failures "${failures} + 1")
endif()

# case name | file under src (appended to, or made) | planted line | what the
# check says (empty: the copy stays clean)
foreach(case IN ITEMS
    "statistics to the engine|statistics/statistic_summary.cpp|#include \"engine/series_cost.h\"|engine is above statistics"
    "a panel to the window|filters/gui/side_panel.cpp|#include \"ui/main_window.h\"|ui is above filters/gui"
    "the widget kit to a panel|widgets/themes.h|#include \"statistics/gui/statistics_view.h\"|statistics/gui is above widgets"
    "core code to the widget kit|intake/signal_receiver.cpp|#include \"widgets/message_box.h\"|widgets is above intake"
    "the ground floor to intake|storage/json.h|#include \"intake/trade_signal.h\"|intake is above storage"
    "the engine to the session|engine/option_series.cpp|#include \"session/trading_session.h\"|session is above engine"
    "the session to the widget kit|session/trading_session.cpp|#include \"widgets/themes.h\"|widgets is above session"
    "intake to filters beside it|intake/trade_signal.cpp|#include \"filters/news_blackout.h\"|filters is beside intake"
    "one panel to another|statistics/gui/equity_panel.cpp|#include \"filters/gui/side_panel.h\"|filters/gui is beside statistics/gui"
    "a path up from the file|statistics/statistic_store.cpp|#include \"../ui/main_window.h\"|ui is above statistics"
    "the own gui folder by a relative path|statistics/write_ahead.cpp|#include \"gui/equity_panel.h\"|statistics/gui is above statistics"
    "angle brackets|storage/paths.cpp|#include <widgets/themes.h>|widgets is above storage"
    "blanks around the hash|engine/trade_gate.cpp|  #  include \"ui/mm_table_editor.h\"|ui is above engine"
    "a new file in a new folder|gadgets/knob.cpp|#include \"storage/json.h\"|gadgets/knob.cpp: gadgets is not in the layer table"
    "a gui folder the table lacks|engine/gui/gauge.cpp|#include \"storage/json.h\"|engine/gui is not in the layer table"
    "a file at the top of src|loose.cpp|#include \"storage/json.h\"|the top of src is not in the layer table"
    "commented out|statistics/statistic_summary.cpp|// #include \"engine/series_cost.h\"|"
    "the engine to the statistics below it|engine/trade_gate.cpp|#include \"statistics/statistic_store.h\"|"
    "a panel to its own core and the kit|intake/gui/signal_journal_tab.cpp|#include \"intake/signal_receiver.h\"|"
    "the window to a panel|ui/disclaimer.cpp|#include \"filters/gui/side_panel.h\"|"
    "the same folder by bare name|statistics/gui/equity_panel.cpp|#include \"statistics_view.h\"|"
    "another library's folder|storage/json.h|#include <nlohmann/json.hpp>|")
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 file)
  list(GET fields 2 planted)
  list(LENGTH fields n)
  set(expected "")
  if(n GREATER 3)
    list(GET fields 3 expected)
  endif()

  set(existed FALSE)
  if(EXISTS ${copy}/${file})
    set(existed TRUE)
    file(COPY_FILE ${copy}/${file} ${WORK_DIR}/saved)
  endif()
  file(APPEND ${copy}/${file} "\n${planted}\n")
  run_check(rc all)
  if(existed)
    file(RENAME ${WORK_DIR}/saved ${copy}/${file})
  else()
    file(REMOVE ${copy}/${file})
    get_filename_component(made_dir ${copy}/${file} DIRECTORY)
    file(GLOB left ${made_dir}/*)
    if(NOT left)
      file(REMOVE_RECURSE ${made_dir})
    endif()
  endif()

  if(expected STREQUAL "")
    if(NOT rc EQUAL 0)
      message(SEND_ERROR "${name}: refused, expected clean: ${all}")
      math(EXPR failures "${failures} + 1")
    else()
      message(STATUS "${name}: clean, as expected")
    endif()
    continue()
  endif()
  string(FIND "${all}" "${expected}" said)
  string(FIND "${all}" "${file}" named)
  if(rc EQUAL 0)
    message(SEND_ERROR "${name}: not caught: ${all}")
    math(EXPR failures "${failures} + 1")
  elseif(said EQUAL -1 OR named EQUAL -1)
    message(SEND_ERROR "${name}: the check does not say \"${expected}\" for ${file}: ${all}")
    math(EXPR failures "${failures} + 1")
  else()
    message(STATUS "${name}: caught, as expected")
  endif()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
