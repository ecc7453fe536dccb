# Fails when a SIMD family object defines a weak (inline / template) symbol.
foreach(obj IN LISTS OBJECTS)
  execute_process(COMMAND ${NM} --defined-only ${obj} OUTPUT_VARIABLE syms RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${obj}")
  endif()
  string(REGEX MATCHALL "[^\n]* [WVu] [^\n]*" weak "${syms}")
  # The compiler's pointer to the C++ personality routine (emitted, for one, when a sanitizer
  # adds unwinding to a family's code) is data, not code: no family code can be picked by it.
  list(FILTER weak EXCLUDE REGEX " DW\\.ref\\.__gxx_personality_v0$")
  if(weak)
    message(FATAL_ERROR "weak symbols in SIMD family object ${obj}:\n${weak}")
  endif()
endforeach()
