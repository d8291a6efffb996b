# SPDX-License-Identifier: BSD-3-Clause
# Fails unless each program exports its own answer to Highway's load-time
# timer measurement (highway_timer.cc), so that the shared Highway library
# binds to it instead of measuring the timer before main.
# Run as: cmake -DPROGRAMS="path;path" -P this file

set(symbol "_ZN3hwy8platform15TimerResolutionEv")
set(errors "")
foreach(program ${PROGRAMS})
  execute_process(COMMAND nm -D --defined-only ${program}
                  OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${program}: ${err}")
  endif()
  if(NOT out MATCHES " T ${symbol}(\n|$)")
    string(APPEND errors "${program} does not export ${symbol}\n")
  endif()
endforeach()
if(NOT errors STREQUAL "")
  message(FATAL_ERROR "${errors}")
endif()
