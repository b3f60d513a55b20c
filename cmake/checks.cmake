# The release and windows check stages as CTest tests: a test per row
# group, labelled by its stage, which scripts/test runs with ctest -L. The
# groups' own marks (`--list`) give what they share.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(FIT_WINDOWS_BUILDS "" CACHE STRING
    "The Windows builds the windows groups run, the x86_64 one first")
set(FIT_CHECKS_DIR ${PROJECT_SOURCE_DIR}/scripts/checks)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${FIT_CHECKS_DIR}/harness.py ${FIT_CHECKS_DIR}/release_test.py
  ${FIT_CHECKS_DIR}/windows_test.py)

# fit_add_check_stage(STAGE SCRIPT ARG...): a test per group of SCRIPT.
function(fit_add_check_stage stage script)
  execute_process(COMMAND ${Python3_EXECUTABLE} ${FIT_CHECKS_DIR}/${script} --list
    OUTPUT_VARIABLE listed RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${script} --list failed: ${status}")
  endif()
  file(WRITE ${CMAKE_BINARY_DIR}/checks-${stage}.list "${listed}")
  string(REPLACE "\n" ";" lines "${listed}")
  foreach(line IN LISTS lines)
    if(line STREQUAL "")
      continue()
    endif()
    string(REPLACE " " ";" words "${line}")
    list(POP_FRONT words id)
    string(REPLACE ".test_" "." name "${stage}.${id}")
    add_test(NAME ${name}
      COMMAND ${Python3_EXECUTABLE} -u ${FIT_CHECKS_DIR}/${script} --group ${id} ${ARGN})
    set_tests_properties(${name} PROPERTIES LABELS ${stage} SKIP_RETURN_CODE 77
      TIMEOUT 1800)
    foreach(word IN LISTS words)
      if(word MATCHES "^setup=(.*)")
        set_tests_properties(${name} PROPERTIES FIXTURES_SETUP ${stage}.${CMAKE_MATCH_1})
      elseif(word MATCHES "^cleanup=(.*)")
        set_tests_properties(${name} PROPERTIES FIXTURES_CLEANUP ${stage}.${CMAKE_MATCH_1})
      elseif(word MATCHES "^needs=(.*)")
        string(REPLACE "," ";" fixtures "${CMAKE_MATCH_1}")
        foreach(fixture IN LISTS fixtures)
          set_property(TEST ${name} APPEND PROPERTY FIXTURES_REQUIRED ${stage}.${fixture})
        endforeach()
      elseif(word MATCHES "^lock=(.*)")
        set_property(TEST ${name} APPEND PROPERTY RESOURCE_LOCK ${stage}.${CMAKE_MATCH_1})
      elseif(word MATCHES "^processors=(.*)")
        set_tests_properties(${name} PROPERTIES PROCESSORS ${CMAKE_MATCH_1})
      endif()
    endforeach()
  endforeach()
endfunction()

fit_add_check_stage(release release_test.py ${CMAKE_BINARY_DIR})
if(FIT_WINDOWS_BUILDS)
  fit_add_check_stage(windows windows_test.py ${CMAKE_BINARY_DIR} ${FIT_WINDOWS_BUILDS})
endif()
