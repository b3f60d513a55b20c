# Included after project() by scripts/release: no build path stays in the
# programs. As compile options, a path with a blank stays one argument.
add_compile_options("-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=./"
                    "-ffile-prefix-map=${CMAKE_BINARY_DIR}/=./")
