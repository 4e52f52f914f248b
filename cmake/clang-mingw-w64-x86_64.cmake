# The same cross build for 64-bit Windows, compiled by clang-19 instead of
# GCC: mingw-w64's headers and GCC 12's posix libstdc++ as they
# are. GCC's runtime keeps thread_local objects in emulated TLS, so clang's
# code must too.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)

set(CMAKE_C_COMPILER clang-19)
set(CMAKE_CXX_COMPILER clang++-19)
set(CMAKE_C_COMPILER_TARGET x86_64-w64-mingw32)
set(CMAKE_CXX_COMPILER_TARGET x86_64-w64-mingw32)

set(CMAKE_C_FLAGS_INIT "-pthread -femulated-tls")
set(CMAKE_CXX_FLAGS_INIT "-pthread -femulated-tls")
# LLVM's linker: GNU ld warns on every link that clang's copies of the
# standard exception classes' type data differ in size from libstdc++'s.
# lld does not write the header checksum unless asked (-release), which
# GNU ld always does and the image test checks.
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -pthread -femulated-tls -fuse-ld=lld -Wl,-Xlink=-release")
