# Warnings are errors everywhere; -Wformat=2 makes every printf-style format a literal.
add_compile_options(
    -Wall -Wextra -Werror
    -Wformat=2 -Wshadow -Wnon-virtual-dtor -Wcast-qual -Wundef
    -Wno-missing-field-initializers)
