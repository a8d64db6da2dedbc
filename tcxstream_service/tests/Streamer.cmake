# The program's tests. The 8051 agent's process fixture starts this program
# instead (it speaks the same 8051 debug services), on its own simulator.
set(TCX_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
set(AF_TESTS_DIR ${CMAKE_SOURCE_DIR}/platform/agent_framework/tests)

add_executable(tcxstreamer_plugin_tests ${TCX_TESTS}/StreamerPluginTest.cpp)
target_link_libraries(tcxstreamer_plugin_tests PRIVATE tcxstream_services GTest::gtest_main)
target_compile_definitions(tcxstreamer_plugin_tests PRIVATE TCXSTREAMER="$<TARGET_FILE:tcxstreamer_korvel>")
add_dependencies(tcxstreamer_plugin_tests tcxstreamer_korvel)
gtest_discover_tests(tcxstreamer_plugin_tests TEST_PREFIX "tcxstreamer.")

if(TARGET qlon-sim)
  add_executable(tcxstreamer_tests
    ${TCX_TESTS}/StreamServiceTest.cpp
    ${TCX_TESTS}/StreamerOptionsTest.cpp
    ${TCX_TESTS}/SerialServiceTest.cpp
    ${TCX_TESTS}/PseudoTerminal.cpp
    ${CMAKE_SOURCE_DIR}/agent_8051/tests/Agent8051Support.cpp
    ${AF_TESTS_DIR}/TcfTestClient.cpp
  )
  target_include_directories(tcxstreamer_tests PRIVATE ${AF_TESTS_DIR} ${CMAKE_SOURCE_DIR}/agent_8051/tests)
  target_link_libraries(tcxstreamer_tests PRIVATE tcxstream_serial QLON8051 e2e_support qlon_core_testsupport
    qlon_examples GTest::gtest_main)
  target_compile_definitions(tcxstreamer_tests PRIVATE
    QUAGENT_8051="$<TARGET_FILE:tcxstreamer_korvel>"
    TCXSTREAMER="$<TARGET_FILE:tcxstreamer_korvel>"
    QLON_SIM_TOOL="$<TARGET_FILE:qlon-sim>"
    QLON8051_LIB_DIR="$<TARGET_FILE_DIR:QLON8051>")
  add_dependencies(tcxstreamer_tests tcxstreamer_korvel qlon-sim)
  gtest_discover_tests(tcxstreamer_tests TEST_PREFIX "tcxstreamer." DISCOVERY_TIMEOUT 30)
endif()

# The stream service module loaded by the 8051 debug agent, as a process.
if(TARGET qlon-sim)
  add_executable(tcxstream_plugin_agent_tests
    ${TCX_TESTS}/StreamServicePluginTest.cpp
    ${CMAKE_SOURCE_DIR}/agent_8051/tests/Agent8051Support.cpp
    ${AF_TESTS_DIR}/TcfTestClient.cpp
  )
  target_include_directories(tcxstream_plugin_agent_tests PRIVATE ${AF_TESTS_DIR} ${CMAKE_SOURCE_DIR}/agent_8051/tests)
  target_link_libraries(tcxstream_plugin_agent_tests PRIVATE e2e_support qlon_core_testsupport qlon_examples
    GTest::gtest_main)
  target_compile_definitions(tcxstream_plugin_agent_tests PRIVATE
    QUAGENT_8051="$<TARGET_FILE:quagent_8051>"
    TCXSTREAM_PLUGIN="$<TARGET_FILE:tcxstream_service_plugin>"
    QLON_SIM_TOOL="$<TARGET_FILE:qlon-sim>"
    QLON8051_LIB_DIR="$<TARGET_FILE_DIR:QLON8051>")
  add_dependencies(tcxstream_plugin_agent_tests quagent_8051 tcxstream_service_plugin qlon-sim)
  gtest_discover_tests(tcxstream_plugin_agent_tests TEST_PREFIX "tcxstreamer." DISCOVERY_TIMEOUT 30)
endif()
