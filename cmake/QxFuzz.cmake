# libFuzzer builds (QX_FUZZ=ON, clang only; `make fuzz`): every object is instrumented for
# coverage and runs under AddressSanitizer and UndefinedBehaviorSanitizer, and only the fuzz
# programs of tests/fuzz link libFuzzer's own main. This takes the place of the QX_SANITIZE
# flags, which would ask for the same sanitizers again without the coverage instrumentation.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT CMAKE_C_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "QX_FUZZ needs clang: -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
endif()

set(QX_FUZZ_SANITIZERS "address,undefined")
add_compile_options(-fsanitize=fuzzer-no-link,${QX_FUZZ_SANITIZERS} -fno-sanitize-recover=all
                    -fno-omit-frame-pointer -g)
add_link_options(-fsanitize=${QX_FUZZ_SANITIZERS})
