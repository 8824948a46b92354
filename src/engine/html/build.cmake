# The HTML engine's dump tool, used by the differential tests in tests/html (they find it in the build
# directory given by PELMORA_BUILD_DIR).
add_executable(html_dump ${PROJECT_SOURCE_DIR}/tests/html/html_dump.cc)
target_link_libraries(html_dump PRIVATE pelmora_engine)
pelmora_warnings(html_dump)
set_target_properties(html_dump PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/html)
