# Installs the client component into a fresh prefix and checks that the
# client lands in bin/, beside the application. Run with -DBUILD_DIR=<build>.
string(RANDOM LENGTH 8 suffix)
set(prefix "/tmp/wm-install-${suffix}")
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                        --component client
                RESULT_VARIABLE result OUTPUT_QUIET)
set(client "${prefix}/bin/wend-moor")
set(ok TRUE)
if(NOT result EQUAL 0 OR NOT EXISTS "${client}" OR IS_DIRECTORY "${client}")
  set(ok FALSE)
else()
  execute_process(COMMAND "${client}" --version OUTPUT_VARIABLE version RESULT_VARIABLE ran)
  if(NOT ran EQUAL 0 OR NOT version MATCHES "^wend-moor CLI ")
    set(ok FALSE)
  endif()
endif()
file(REMOVE_RECURSE "${prefix}")
if(NOT ok)
  message(FATAL_ERROR "the client is not installed at bin/wend-moor (status ${result})")
endif()
