# The text engine: Unicode data from utf8proc, regular expressions from PCRE2, and two tables generated from
# the system Python at build time (the HTML named references and the full upper-case mapping).
pkg_check_modules(PELMORA_UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(PELMORA_PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
target_link_libraries(pelmora_engine PUBLIC PkgConfig::PELMORA_UTF8PROC PkgConfig::PELMORA_PCRE2)

function(pelmora_text_table name generator)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/text/${name}.inc)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/text
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/${generator} ${output}
    DEPENDS ${PROJECT_SOURCE_DIR}/tools/${generator}
    COMMENT "Generating text table ${name}.inc"
    VERBATIM)
  target_sources(pelmora_engine PRIVATE ${output})
endfunction()
pelmora_text_table(named_references gen_entities.py)
pelmora_text_table(upper_case gen_upper_case.py)

