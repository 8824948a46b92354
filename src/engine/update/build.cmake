# The update engine reads zip archives with libzip, which it loads at its first archive (see archive.cc):
# only the headers are needed at build time. pugixml is small and linked in statically, so that loading it
# costs no interpreter start anything.
pkg_check_modules(PELMORA_LIBZIP REQUIRED libzip)
target_include_directories(pelmora_engine PUBLIC ${PELMORA_LIBZIP_INCLUDE_DIRS})
find_package(pugixml REQUIRED)
target_link_libraries(pelmora_engine PUBLIC pugixml::static)
