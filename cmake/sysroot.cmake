# Toolchain file: this machine's compiler against an older C library, the
# sysroot that scripts/debian_root.sh makes (MOSSGROVE_SYSROOT), so that the
# release programs load on every glibc from that one on.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
if(NOT MOSSGROVE_SYSROOT)
  set(MOSSGROVE_SYSROOT $ENV{MOSSGROVE_SYSROOT})
endif()
if(NOT IS_DIRECTORY "${MOSSGROVE_SYSROOT}/usr/include")
  message(FATAL_ERROR "MOSSGROVE_SYSROOT must name a sysroot (scripts/debian_root.sh)")
endif()
set(CMAKE_SYSROOT ${MOSSGROVE_SYSROOT})
set(ENV{MOSSGROVE_SYSROOT} ${MOSSGROVE_SYSROOT})  # for try_compile's own runs
# gcc searches this machine's library directory before the sysroot's: -B makes
# the sysroot's C library and start files win, -L its libgcc_s (this
# machine's asks for a newer C library).
set(CMAKE_EXE_LINKER_FLAGS_INIT
  "-B${MOSSGROVE_SYSROOT}/usr/lib/x86_64-linux-gnu/ -L${MOSSGROVE_SYSROOT}/lib/x86_64-linux-gnu -L${MOSSGROVE_SYSROOT}/usr/lib/x86_64-linux-gnu")
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${MOSSGROVE_SYSROOT})
set(ENV{PKG_CONFIG_LIBDIR} "${MOSSGROVE_SYSROOT}/usr/lib/x86_64-linux-gnu/pkgconfig:${MOSSGROVE_SYSROOT}/usr/share/pkgconfig")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
