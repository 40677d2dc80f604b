# Turns a file into a C++ source defining builtinIcon(): cmake -DIN=... -DOUT=... -P embed.cmake
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUT}" "// Generated from tray/icon.png by tray/embed.cmake; do not edit.\n#include \"tray/icon.h\"\nnamespace mossgrove {\nnamespace {\nconst uint8_t data[] = {${bytes}};\n}\nstd::span<const uint8_t> builtinIcon() { return data; }\n}  // namespace mossgrove\n")
