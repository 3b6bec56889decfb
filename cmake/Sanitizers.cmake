# Optional sanitizers for the whole build, e.g. -DSULMARIX_SANITIZERS=address;undefined, or
# -DSULMARIX_SANITIZERS=thread (which works alone: it cannot be combined with address).
set(SULMARIX_SANITIZERS "" CACHE STRING
    "Semicolon-separated list of sanitizers (address, undefined; or thread alone)")

if(SULMARIX_SANITIZERS)
    if("thread" IN_LIST SULMARIX_SANITIZERS AND "address" IN_LIST SULMARIX_SANITIZERS)
        message(FATAL_ERROR "ThreadSanitizer and AddressSanitizer cannot be built together")
    endif()
    list(JOIN SULMARIX_SANITIZERS "," _sulmarix_sanitizers)
    add_compile_options(-fsanitize=${_sulmarix_sanitizers} -fno-omit-frame-pointer
                        -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${_sulmarix_sanitizers})
endif()
