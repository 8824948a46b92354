# The text engine: Unicode data from utf8proc, regular expressions from PCRE2, and tables generated from the
# system Python at build time (the HTML named references, the full upper- and lower-case mappings, the
# context of the final-sigma rule and the comparison-key pieces of the Latin letters).
pkg_check_modules(PELMORA_UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(PELMORA_PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
target_link_libraries(pelmora_engine PUBLIC PkgConfig::PELMORA_UTF8PROC PkgConfig::PELMORA_PCRE2)

# pelmora_text_table(name generator [arguments...]): text/name.inc, written by tools/generator, which is
# given the arguments and then the output path.
function(pelmora_text_table name generator)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/text/${name}.inc)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/text
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/${generator} ${ARGN} ${output}
    DEPENDS ${PROJECT_SOURCE_DIR}/tools/${generator}
    COMMENT "Generating text table ${name}.inc"
    VERBATIM)
  target_sources(pelmora_engine PRIVATE ${output})
endfunction()
pelmora_text_table(named_references gen_entities.py)
pelmora_text_table(upper_case gen_case_tables.py upper)
pelmora_text_table(lower_case gen_case_tables.py lower)
pelmora_text_table(final_sigma_context gen_case_tables.py final_sigma_context)
pelmora_text_table(latin_keys gen_case_tables.py latin_keys)

