# SPDX-License-Identifier: BSD-3-Clause
# Fails when a library exports anything but its Vog* functions, or when the
# version node is wrong: VOG_0 on libvog and libvog_threads, none on libvog_cms.
# Run as: cmake -DVOG_LIB=... -DVOG_CMS_LIB=... -DVOG_THREADS_LIB=... -P this file

set(errors "")

function(check_library path want_version)
  execute_process(COMMAND nm -D --defined-only --with-symbol-versions ${path}
                  OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${path}: ${err}")
  endif()
  string(REPLACE "\n" ";" lines "${out}")
  set(count 0)
  foreach(line ${lines})
    if(line STREQUAL "")
      continue()
    endif()
    string(REGEX MATCH "^[0-9a-fA-F]* *([A-Za-z]) (.*)$" m "${line}")
    set(type "${CMAKE_MATCH_1}")
    set(sym "${CMAKE_MATCH_2}")
    # The version node itself appears as an absolute symbol.
    if(type STREQUAL "A" AND sym MATCHES "^VOG_0(@@VOG_0)?$" AND want_version STREQUAL "VOG_0")
      continue()
    endif()
    string(REGEX REPLACE "@.*$" "" name "${sym}")
    string(REGEX MATCH "@+(.*)$" vm "${sym}")
    set(version "${CMAKE_MATCH_1}")
    if(NOT type STREQUAL "T")
      string(APPEND errors "${path}: ${sym} is exported but is not a function\n")
    elseif(NOT name MATCHES "^Vog[A-Z][A-Za-z0-9]*$")
      string(APPEND errors "${path}: ${sym} is exported but is not a Vog function\n")
    elseif(want_version STREQUAL "" AND NOT version STREQUAL "")
      string(APPEND errors "${path}: ${sym} carries a version node; none is wanted\n")
    elseif(NOT want_version STREQUAL "" AND NOT version STREQUAL want_version)
      string(APPEND errors "${path}: ${sym} lacks version node ${want_version}\n")
    endif()
    math(EXPR count "${count} + 1")
  endforeach()
  message(STATUS "${path}: ${count} exported functions")
  set(errors "${errors}" PARENT_SCOPE)
endfunction()

check_library(${VOG_LIB} VOG_0)
check_library(${VOG_THREADS_LIB} VOG_0)
check_library(${VOG_CMS_LIB} "")

if(NOT errors STREQUAL "")
  message(FATAL_ERROR "${errors}")
endif()
