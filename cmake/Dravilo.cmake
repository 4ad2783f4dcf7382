# Helpers shared by every folder of the build.

# Everything a user runs is gathered in build/stage/: the program, every
# driver library, the language files and the help page. The install target
# lays out the same set under <prefix>/lib/dravilo.
set(DRAVILO_STAGE_DIR ${CMAKE_BINARY_DIR}/stage)
set(DRAVILO_INSTALL_DIR lib/dravilo)
file(MAKE_DIRECTORY ${DRAVILO_STAGE_DIR})

# dravilo_stage_target(<target>): build the program or driver library into
# the stage folder (libraries without the "lib" prefix) and install it.
function(dravilo_stage_target tgt)
  set_target_properties(${tgt} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${DRAVILO_STAGE_DIR}
    LIBRARY_OUTPUT_DIRECTORY ${DRAVILO_STAGE_DIR}
    PREFIX "")
  add_dependencies(stage ${tgt})
  install(TARGETS ${tgt}
    RUNTIME DESTINATION ${DRAVILO_INSTALL_DIR}
    LIBRARY DESTINATION ${DRAVILO_INSTALL_DIR})
endfunction()

# dravilo_stage_files(<file>...): copy data files (relative to the calling
# folder) into the stage folder at build time and install them.
function(dravilo_stage_files)
  foreach(f ${ARGN})
    get_filename_component(name ${f} NAME)
    configure_file(${CMAKE_CURRENT_SOURCE_DIR}/${f} ${DRAVILO_STAGE_DIR}/${name} COPYONLY)
    install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/${f} DESTINATION ${DRAVILO_INSTALL_DIR})
  endforeach()
endfunction()

# dravilo_gtest(<name> SOURCES ... [LIBS ...] [BOTH_LOCALES] [DISPLAY]
#               [TIMEOUT s] [LABELS ...])
# A GoogleTest program registered with CTest. BOTH_LOCALES runs it twice,
# under C and under fr_FR.UTF-8 (the test main sets the locale from the
# environment and fails if it is not installed). DISPLAY runs it inside a
# private Xvfb; without one it is reported as skipped, not passed.
# Tests find the stage folder and the sources through DRAVILO_STAGE_DIR and
# DRAVILO_SOURCE_DIR (compile definitions and environment).
function(dravilo_gtest name)
  cmake_parse_arguments(A "BOTH_LOCALES;DISPLAY" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} dravilo_test_main)
  target_compile_definitions(${name} PRIVATE
    DRAVILO_STAGE_DIR="${DRAVILO_STAGE_DIR}"
    DRAVILO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    DRAVILO_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set(cmd $<TARGET_FILE:${name}>)
  if(A_DISPLAY)
    set(cmd ${PROJECT_SOURCE_DIR}/scripts/with-xvfb.sh ${cmd})
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set(env "DRAVILO_STAGE_DIR=${DRAVILO_STAGE_DIR}")
  if(A_BOTH_LOCALES)
    foreach(loc "C" "fr_FR.UTF-8")
      string(REGEX REPLACE "[._-].*" "" short ${loc})
      add_test(NAME ${name}.${short} COMMAND ${cmd})
      set_tests_properties(${name}.${short} PROPERTIES
        ENVIRONMENT "${env};LC_ALL=${loc};DRAVILO_REQUIRE_LOCALE=${loc}"
        TIMEOUT ${A_TIMEOUT} SKIP_RETURN_CODE 77 LABELS "${A_LABELS}")
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${cmd})
    set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "${env}" TIMEOUT ${A_TIMEOUT} SKIP_RETURN_CODE 77
      LABELS "${A_LABELS}")
  endif()
endfunction()

# Without GoogleTest the tests are left out, with one line saying so: every
# test folder (a folder named tests, gtktests or testdrivers, tests/support
# and the example driver, which exists for its test) is skipped where its
# parent adds it, so the program, the drivers and the tools still build.
macro(dravilo_tests_need_gtest)
  if(NOT GTest_FOUND)
    message(STATUS "tests: not built (needs GoogleTest: run scripts/setup.sh)")
    set(DRAVILO_TESTS OFF)
  else()
    set(DRAVILO_TESTS ON)
  endif()
endmacro()

# (A macro, not a function: the added folder's PARENT_SCOPE must still
# reach the folder that adds it.)
macro(add_subdirectory dir)
  if(NOT (DEFINED DRAVILO_TESTS AND NOT DRAVILO_TESTS
          AND "${dir}" MATCHES "(^|/)(tests|gtktests|testdrivers|example)(/|$)"))
    _add_subdirectory(${ARGV})
  endif()
endmacro()

# The `stage` target builds what a user runs (every target staged with
# dravilo_stage_target: the program, the driver libraries, boardsim and
# boardemu) and nothing else; scripts/run.sh builds only it.
add_custom_target(stage)
