// A small Wayland client for the compatibility suite: the area a layer-shell compositor leaves free.
//   wl_probe free-area   prints "X,Y,W,H FREE_W FREE_H" for each output: its logical rectangle, then the
//                        size given to a layer surface anchored to all its edges with exclusive zone 0
//                        (which the compositor keeps out of every other surface's zone); exits 3
//                        when the compositor has no layer shell
//   wl_probe pointer     a virtual pointer (wlr-virtual-pointer) driven by lines on standard input,
//                        "click X Y BUTTON" (BUTTON 1 left, 3 right, in a W x H layout given as
//                        "extent W H" first); answers "ok" to each once the compositor has it
//   wl_probe activation-token  prints a token of the compositor's (xdg-activation-v1), as a tray
//                        host gets one for a click
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "dock/wayland_linux.h"
#include "dock/wayland_protocol.h"

using namespace mossgrove;
using namespace mossgrove::dock;

namespace {

constexpr uint32_t allEdges =
    wlp::layerSurface::top | wlp::layerSurface::bottom | wlp::layerSurface::left | wlp::layerSurface::right;

// The registry's globals as the compositor lists them; the registry stays
// for binding them.
struct globalList {
  uint32_t registry = 0;
  std::vector<wlGlobal> globals;

  // Binds g at its version or highest, whichever is lower; gives the new id.
  uint32_t bind(wlConn& c, const wlGlobal& g, uint32_t highest, wlHandler h = nullptr) const {
    uint32_t id = c.newObject(std::move(h));
    c.send(registry, wlp::registry::bind, {g.name, std::string_view(g.iface), std::min(g.version, highest), id});
    return id;
  }
};
result<globalList> readGlobals(wlConn& c, cancelContext& ctx) {
  globalList l;
  l.registry = c.newObject([&l](const wlMessage& m) -> result<> {
    if (m.opcode != wlp::registry::global) return {};
    wlArgs a(m.args);
    wlGlobal g{a.uint32(), a.string(), a.uint32()};
    if (a.err()) return fail(*a.err());
    l.globals.push_back(std::move(g));
    return {};
  });
  c.send(wlp::display::id, wlp::display::getRegistry, {l.registry});
  result<> r = c.roundtrip(ctx);
  c.removeHandler(l.registry);  // the handler points here; later globals are of no interest
  if (!r) return fail(r.error());
  return l;
}

// Binds the one global of that interface at version 1; unsupported when the
// compositor has none.
result<uint32_t> bindOnly(wlConn& c, cancelContext& ctx, std::string_view iface) {
  auto list = readGlobals(c, ctx);
  if (!list) return fail(list.error());
  for (const auto& g : list->globals) {
    if (g.iface == iface) return list->bind(c, g, 1);
  }
  return fail(unsupported("no %s", std::string(iface).c_str()));
}

struct probe {
  explicit probe(wlConn& conn) : c(conn) {}
  wlConn& c;
  uint32_t compositor = 0, layerShell = 0, xdgOutputManager = 0;
  std::vector<std::unique_ptr<wlOutput>> outputs;

  result<> run(cancelContext& ctx) {
    auto list = readGlobals(c, ctx);
    if (!list) return fail(list.error());
    for (const auto& g : list->globals) {
      if (g.iface == "wl_compositor") compositor = list->bind(c, g, 1);
      if (g.iface == "zwlr_layer_shell_v1") layerShell = list->bind(c, g, 1);
      if (g.iface == "zxdg_output_manager_v1") xdgOutputManager = list->bind(c, g, 1);
      if (g.iface == "wl_output") {
        auto o = std::make_unique<wlOutput>();
        wlOutput* p = o.get();
        o->id = list->bind(c, g, 4, [p](const wlMessage& m) { return p->handle(m); });
        outputs.push_back(std::move(o));
      }
    }
    if (layerShell == 0) return fail(unsupported("no zwlr_layer_shell_v1"));
    for (auto& o : outputs) {
      wlOutput* p = o.get();
      if (xdgOutputManager == 0) break;
      o->xdgId = c.newObject([p](const wlMessage& m) { return p->handleXDG(m); });
      c.send(xdgOutputManager, wlp::xdgOutputManager::getXdgOutput, {o->xdgId, o->id});
    }
    if (auto r = c.roundtrip(ctx); !r) return r;
    for (const auto& o : outputs) {
      if (auto r = measure(ctx, *o); !r) return r;
    }
    return {};
  }

  result<> measure(cancelContext& ctx, const wlOutput& o) {
    uint32_t surface = c.newObject();
    c.send(compositor, wlp::compositor::createSurface, {surface});
    bool configured = false;
    uint32_t w = 0, h = 0;
    uint32_t layer = c.newObject([&](const wlMessage& m) -> result<> {
      if (m.opcode != wlp::layerSurface::configure) return failf("the probe's layer surface was closed");
      wlArgs a(m.args);
      a.uint32();
      w = a.uint32(), h = a.uint32();
      configured = true;
      return {};
    });
    c.send(layerShell, wlp::layerShell::getLayerSurface,
           {layer, surface, o.id, uint32_t{wlp::layerShell::background}, std::string_view("mossgrove-probe")});
    c.send(layer, wlp::layerSurface::setAnchor, {allEdges});
    c.send(layer, wlp::layerSurface::setExclusiveZone, {int32_t{0}});
    c.send(surface, wlp::surface::commit, {});
    while (!configured) {
      if (auto r = c.dispatch(ctx); !r) return r;
    }
    const rect r = o.rect();
    std::printf("%lld,%lld,%lld,%lld %u %u\n", (long long)r.X, (long long)r.Y, (long long)r.W, (long long)r.H, w, h);
    c.removeHandler(layer);
    c.send(layer, wlp::layerSurface::destroy, {});
    c.send(surface, wlp::surface::destroy, {});
    return c.roundtrip(ctx);
  }
};

// The virtual pointer's requests (wlr-virtual-pointer-unstable-v1).
struct virtualPointerManager {
  enum request : uint16_t { createVirtualPointer = 0 };
};
struct virtualPointer {
  enum request : uint16_t { motion = 0, motionAbsolute = 1, button = 2, axis = 3, frame = 4 };
  enum buttonState : uint32_t { released = 0, pressed = 1 };
};
constexpr uint32_t btnLeft = 0x110, btnRight = 0x111;  // linux/input-event-codes.h

result<> runPointer(wlConn& c) {
  deadlineContext setUp(std::chrono::seconds(5));
  auto bound = bindOnly(c, setUp, "zwlr_virtual_pointer_manager_v1");
  if (!bound) return fail(bound.error());
  const uint32_t manager = *bound;
  const uint32_t pointer = c.newObject();
  c.send(manager, virtualPointerManager::createVirtualPointer, {uint32_t{0}, pointer});
  if (auto r = c.roundtrip(setUp); !r) return r;
  uint32_t extentW = 1, extentH = 1;
  std::string word;
  while (std::cin >> word) {
    if (word == "extent") {
      std::cin >> extentW >> extentH;
      continue;
    }
    uint32_t x = 0, y = 0, button = 1;
    if (word != "click" || !(std::cin >> x >> y >> button)) return failf("bad command %s", word.c_str());
    const uint32_t code = button == 3 ? btnRight : btnLeft;
    // Real times: toolkits tell a click from the one that opened a menu by them.
    uint32_t time = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    deadlineContext limit(std::chrono::seconds(5));
    // Menus pick their row on motion within them, after the enter.
    for (uint32_t step : {2u, 1u, 0u}) {
      c.send(pointer, virtualPointer::motionAbsolute, {time++, x - step, y, extentW, extentH});
      c.send(pointer, virtualPointer::frame, {});
    }
    if (auto r = c.roundtrip(limit); !r) return r;
    c.send(pointer, virtualPointer::button, {time++, code, uint32_t{virtualPointer::pressed}});
    c.send(pointer, virtualPointer::frame, {});
    c.send(pointer, virtualPointer::button, {time++, code, uint32_t{virtualPointer::released}});
    c.send(pointer, virtualPointer::frame, {});
    if (auto r = c.roundtrip(limit); !r) return r;
    std::printf("ok\n");
    std::fflush(stdout);
  }
  return {};
}

// xdg-activation-v1: a token of the compositor's, as a tray host gets one
// for a click to hand to the application it activates.
struct activation {
  enum request : uint16_t { destroy = 0, getActivationToken = 1 };
};
struct activationToken {
  enum request : uint16_t { commit = 3 };
  enum event : uint16_t { done = 0 };
};

result<> runActivationToken(wlConn& c) {
  deadlineContext limit(std::chrono::seconds(5));
  auto bound = bindOnly(c, limit, "xdg_activation_v1");
  if (!bound) return fail(bound.error());
  const uint32_t manager = *bound;
  std::string token;
  const uint32_t t = c.newObject([&token](const wlMessage& m) -> result<> {
    if (m.opcode != activationToken::done) return {};
    wlArgs a(m.args);
    token = std::string(a.string());
    if (a.err()) return fail(*a.err());
    return {};
  });
  c.send(manager, activation::getActivationToken, {t});
  c.send(t, activationToken::commit, {});
  while (token.empty()) {
    if (auto r = c.dispatch(limit); !r) return r;
  }
  std::printf("%s\n", token.c_str());
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc == 2 ? argv[1] : "";
  if (cmd != "free-area" && cmd != "pointer" && cmd != "activation-token") {
    std::fprintf(stderr, "usage: wl_probe free-area | pointer | activation-token\n");
    return 2;
  }
  auto conn = wlConn::dial();
  deadlineContext limit(std::chrono::seconds(5));
  result<> r = !conn                        ? fail(conn.error())
               : cmd == "pointer"           ? runPointer(**conn)
               : cmd == "activation-token"  ? runActivationToken(**conn)
                                            : probe(**conn).run(limit);
  if (!r) {
    std::fprintf(stderr, "wl_probe: %s\n", r.error().message().c_str());
    return r.error().kind() == errorKind::unsupported ? 3 : 1;
  }
  return 0;
}
