// Build tool: decodes tray/icon.png into a C++ source defining builtinPixmap().
// Usage: icon_embed IN.png OUT.cc
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "common/text.h"
#include "tools/png_decode.h"

int main(int argc, char** argv) {
  using namespace mossgrove;
  if (argc != 3) {
    std::fprintf(stderr, "usage: icon_embed IN.png OUT.cc\n");
    return 2;
  }
  std::vector<uint8_t> png;
  if (FILE* in = std::fopen(argv[1], "rb")) {
    uint8_t buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, in)) png.insert(png.end(), buf, buf + n);
    std::fclose(in);
  }
  auto p = decodePixmap(png);
  if (!p) {
    std::fprintf(stderr, "icon_embed: %s: %s\n", argv[1], p.error().message().c_str());
    return 1;
  }
  std::string out = "// Generated from tray/icon.png by icon_embed; do not edit.\n#include \"tray/icon.h\"\n\n"
                    "namespace mossgrove {\nnamespace {\nconst uint8_t argb[] = {";
  for (size_t i = 0; i < p->argb.size(); ++i) out += strf("%s%u,", i % 16 ? "" : "\n", p->argb[i]);
  out += strf("\n};\n}  // namespace\n\npixmap builtinPixmap() { return pixmap{%d, %d, {std::begin(argb), std::end(argb)}}; }\n\n"
              "}  // namespace mossgrove\n",
              p->width, p->height);
  FILE* f = std::fopen(argv[2], "wb");
  if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "icon_embed: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
