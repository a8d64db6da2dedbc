# The udev rules file of a build follows the adapters' ids it was configured
# with, run after run of CMake: QLON_USB_IDS in the environment of a configure
# run, or given as a cache entry. The source tree is configured without its
# tests in a folder of its own and only the rules are built.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DC_COMPILER=... -DCXX_COMPILER=... [-DLAUNCHER=...] -P <this file>
file(REMOVE_RECURSE "${WORK_DIR}")
set(rules "${WORK_DIR}/udev/70-qlon8051.rules")
set(common -DQLON_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release "-DCMAKE_C_COMPILER=${C_COMPILER}"
           "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}")
if(LAUNCHER)
  list(APPEND common "-DCMAKE_C_COMPILER_LAUNCHER=${LAUNCHER}" "-DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER}")
endif()

function(set_environment env)
  if(env STREQUAL "UNSET")
    unset(ENV{QLON_USB_IDS})
  else()
    set(ENV{QLON_USB_IDS} "${env}")
  endif()
endfunction()

# One configure run with `env` (a value, or UNSET) and extra arguments, then
# the rules are built and must name `vendor` and `product` (the third kind's).
# After them, `rules` lists how many rules the file holds.
function(configure_and_check what env vendor product)
  set_environment("${env}")
  cmake_parse_arguments(PARSE_ARGV 4 check "" "RULES" "")
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}" ${common} ${check_UNPARSED_ARGUMENTS}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what}: the configure failed:\n${out}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK_DIR}" --target qlon_udev_rules -j 8
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what}: the rules were not built:\n${out}")
  endif()
  file(READ "${rules}" text)
  string(FIND "${text}" "ATTRS{idVendor}==\"${vendor}\", ATTRS{idProduct}==\"${product}\"" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${what}: the rules do not name ${vendor}:${product}:\n${text}")
  endif()
  if(NOT check_RULES)
    set(check_RULES 3)
  endif()
  string(REGEX MATCHALL "SUBSYSTEM==" rules_found "${text}")
  list(LENGTH rules_found count)
  if(NOT count EQUAL check_RULES OR text MATCHES "idVendor}==\"0000\", ATTRS{idProduct}==\"0000\"")
    message(FATAL_ERROR "${what}: ${count} rules where ${check_RULES} were due, none for 0000:0000:\n${text}")
  endif()
endfunction()

# A configure run with `env` and extra arguments that must stop with a
# message holding `reason`, leaving the rules of the run before as they were.
function(configure_refuses what env reason)
  set_environment("${env}")
  file(READ "${rules}" before)
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}" ${common} ${ARGN}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REPLACE "\n" " " flat "${out}")
  string(REGEX REPLACE " +" " " flat "${flat}")
  string(FIND "${flat}" "${reason}" at)
  if(status EQUAL 0 OR at EQUAL -1)
    message(FATAL_ERROR "${what}: the configure did not stop with \"${reason}\" (status ${status}):\n${out}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK_DIR}" --target qlon_udev_rules -j 8
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  file(READ "${rules}" after)
  if(NOT after STREQUAL before)
    message(FATAL_ERROR "${what}: the rules changed:\n${after}")
  endif()
endfunction()

configure_and_check("first configure, no setting" UNSET f055 8053)
configure_and_check("configured again with the ids in the environment" "1234:0001,1234:0002,1234:0003" 1234 0003)
configure_and_check("configured again, the same environment and other ids given to CMake"
                    "1234:0001,1234:0002,1234:0003" abcd 0003 "-DQLON_USB_IDS=abcd:0001,abcd:0002,abcd:0003")
configure_and_check("configured again without the variable" UNSET abcd 0003)
configure_and_check("configured again with other ids in the environment" "5678:0001,5678:0002,5678:0003" 5678 0003)
configure_refuses("two ids in the environment" "5678:0001,5678:0002"
                  "QLON_USB_IDS=\"5678:0001,5678:0002\" (in the environment) is not valid: three ids are needed")
configure_refuses("an id that is no number" "5678:0001,56z8:0002,5678:0003"
                  "\"56z8:0002\" (the second-generation stick) is not a vendor:product id")
configure_refuses("one id for two kinds, given to CMake" UNSET "\"5678:0001\" names two adapter kinds"
                  "-DQLON_USB_IDS=5678:0001,5678:0001,0000:0000")
configure_and_check("a kind without adapter" "5678:0001,0000:0000,5678:0003" 5678 0003 RULES 2)
file(REMOVE_RECURSE "${WORK_DIR}")
