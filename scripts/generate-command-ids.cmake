# Writes core/command_ids.h from the command id table (core/command_ids.tbl).
#   cmake -DTABLE=<table> -DOUTPUT=<header> -P generate-command-ids.cmake
# Fails on a malformed line, a name given twice or a number given twice.
cmake_minimum_required(VERSION 3.25)
file(STRINGS ${TABLE} _lines)
set(_constants "")
set(_names "")
set(_seen_names "")
set(_seen_numbers "")
set(_line_no 0)
foreach(_line IN LISTS _lines)
  math(EXPR _line_no "${_line_no} + 1")
  string(REGEX REPLACE "#.*$" "" _line "${_line}")
  string(STRIP "${_line}" _line)
  if(_line STREQUAL "")
    continue()
  endif()
  if(NOT _line MATCHES "^(k[A-Za-z0-9]+)[ \t]+([0-9]+)$")
    message(FATAL_ERROR "${TABLE}:${_line_no}: expected a name and a number: '${_line}'")
  endif()
  set(_name ${CMAKE_MATCH_1})
  set(_number ${CMAKE_MATCH_2})
  if(_name IN_LIST _seen_names)
    message(FATAL_ERROR "${TABLE}:${_line_no}: ${_name} is named twice")
  endif()
  if(_number IN_LIST _seen_numbers)
    message(FATAL_ERROR "${TABLE}:${_line_no}: ${_number} has a second name, ${_name}")
  endif()
  list(APPEND _seen_names ${_name})
  list(APPEND _seen_numbers ${_number})
  string(APPEND _constants "inline constexpr int ${_name} = ${_number};\n")
  string(APPEND _names "    {\"${_name}\", ${_name}},\n")
endforeach()

set(_text "// Generated from core/command_ids.tbl by scripts/generate-command-ids.cmake; edit the table.
#pragma once

#include <string_view>

namespace jov {

${_constants}
struct CommandIdName {
    std::string_view name;
    int id;
};

// Every name of the table with its number, in table order.
inline constexpr CommandIdName kCommandIdNames[] = {
${_names}};

}  // namespace jov
")
# Rewritten only when it changes, so that a touched table rebuilds nothing it does not change.
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} _old)
  if(_old STREQUAL _text)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${_text}")
