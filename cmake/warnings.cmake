# Warnings are errors everywhere; sanitizers are opt-in (the Linux test run switches them on).
add_compile_options(-Wall -Wextra -Wpedantic -Werror)
if(QLQ_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
# The thread sanitizer instead (the linux-tsan preset: the library and the stress program).
option(QLQ_TSAN "Build with ThreadSanitizer" OFF)
if(QLQ_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=thread)
endif()
