# Warnings are errors everywhere; sanitizers are opt-in (the Linux test run switches them on).
add_compile_options(-Wall -Wextra -Wpedantic -Werror)
if(QLQ_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
