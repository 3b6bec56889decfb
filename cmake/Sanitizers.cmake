# Optional sanitizers for the whole build, e.g. -DSULMARIX_SANITIZERS=address;undefined.
set(SULMARIX_SANITIZERS "" CACHE STRING "Semicolon-separated list of sanitizers (address, undefined)")

if(SULMARIX_SANITIZERS)
    list(JOIN SULMARIX_SANITIZERS "," _sulmarix_sanitizers)
    add_compile_options(-fsanitize=${_sulmarix_sanitizers} -fno-omit-frame-pointer
                        -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${_sulmarix_sanitizers})
endif()
