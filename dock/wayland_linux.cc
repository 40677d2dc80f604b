// The Wayland backend: the compositor's outputs and the layer-shell band.
#include "dock/wayland_linux.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>

#include "dock/x11_linux.h"

namespace mossgrove::dock {

result<> wlOutput::handle(const wlMessage& m) {
  wlArgs a(m.args);
  switch (m.opcode) {
    case 0: {  // geometry
      int32_t gx = a.int32(), gy = a.int32();
      a.int32(), a.int32(), a.int32();  // physical size, subpixel
      a.string(), a.string();           // make, model
      int32_t t = a.int32();
      if (a.err()) return fail(*a.err());
      x = gx, y = gy, transform = t;
      break;
    }
    case 1: {  // mode
      uint32_t flags = a.uint32();
      int32_t w = a.int32(), h = a.int32();
      if (a.err()) return fail(*a.err());
      if (flags & 1) modeW = w, modeH = h;
      break;
    }
    case 3: {
      int32_t s = a.int32();
      if (a.err()) return fail(*a.err());
      scale = s;
      break;
    }
    case 4: {
      std::string n = a.string();
      if (a.err()) return fail(*a.err());
      name = std::move(n);
      break;
    }
    default:
      break;
  }
  return {};
}

result<> wlOutput::handleXDG(const wlMessage& m) {
  if (m.opcode > 1) return {};
  wlArgs a(m.args);
  int32_t v1 = a.int32(), v2 = a.int32();
  if (a.err()) return fail(*a.err());
  if (m.opcode == 0) {
    logical.X = v1, logical.Y = v2;
  } else {
    logical.W = v1, logical.H = v2;
  }
  hasLogical = true;
  return {};
}

rect wlOutput::rect() const {
  if (hasLogical) return logical;
  int64_t w = modeW, h = modeH;
  if (transform % 2 == 1) std::swap(w, h);
  if (scale >= 2) w /= scale, h /= scale;
  return {x, y, w, h};
}

const wlOutput* pickOutput(const std::vector<wlOutput>& outputs, const rect& monitor, const std::string& name) {
  if (!name.empty()) {
    for (const auto& o : outputs) {
      if (o.name == name) return &o;
    }
  }
  std::vector<rect> rects;
  for (const auto& o : outputs) rects.push_back(o.rect());
  int64_t best = bestOverlap(rects, monitor);
  return best < 0 ? nullptr : &outputs[static_cast<size_t>(best)];
}

int64_t zoneFor(int64_t thickness, int64_t monitorHeight, int64_t outputHeight) {
  if (monitorHeight <= 0 || outputHeight <= 0 || monitorHeight == outputHeight) return thickness;
  return (thickness * outputHeight + monitorHeight - 1) / monitorHeight;
}

uint32_t layerDock::bind(uint32_t name, const std::string& iface, uint32_t version, uint32_t highest, wlHandler h) {
  uint32_t id = c->newObject(std::move(h));
  c->send(registry, 0, {name, std::string_view(iface), std::min(version, highest), id});
  return id;
}

result<> layerDock::handleRegistry(const wlMessage& m) {
  if (m.opcode != 0) return {};
  wlArgs a(m.args);
  wlGlobal g;
  g.name = a.uint32();
  g.iface = a.string();
  g.version = a.uint32();
  if (a.err()) return fail(*a.err());
  globals.push_back(std::move(g));
  return {};
}

result<> layerDock::create(cancelContext& ctx) {
  registry = c->newObject([this](const wlMessage& m) { return handleRegistry(m); });
  c->send(1, 1, {registry});
  if (auto r = c->roundtrip(ctx); !r) return r;

  for (const auto& g : globals) {
    if (g.iface == "wl_compositor") {
      compositor = bind(g.name, g.iface, g.version, 1, nullptr);
    } else if (g.iface == "wl_shm") {
      shm = bind(g.name, g.iface, g.version, 1, nullptr);
    } else if (g.iface == "wl_output") {
      auto o = std::make_unique<wlOutput>();
      wlOutput* p = o.get();
      o->id = bind(g.name, g.iface, g.version, 4, [p](const wlMessage& m) { return p->handle(m); });
      outputs.push_back(std::move(o));
    } else if (g.iface == "zwlr_layer_shell_v1") {
      layerShell = bind(g.name, g.iface, g.version, 1, nullptr);
    } else if (g.iface == "zxdg_output_manager_v1") {
      xdgOutputManager = bind(g.name, g.iface, g.version, 1, nullptr);
    }
  }
  if (layerShell == 0) {
    return fail(unsupported("the Wayland compositor does not support wlr-layer-shell (zwlr_layer_shell_v1)"));
  }
  if (compositor == 0 || shm == 0) return failf("the Wayland compositor lacks wl_compositor or wl_shm");
  if (xdgOutputManager != 0) {
    for (auto& o : outputs) {
      wlOutput* p = o.get();
      uint32_t x = c->newObject([p](const wlMessage& m) { return p->handleXDG(m); });
      c->send(xdgOutputManager, 1, {x, o->id});
    }
  }
  if (auto r = c->roundtrip(ctx); !r) return r;

  const rect& m = cfg.monitor;
  const std::string name = x11MonitorName(m);
  std::vector<wlOutput> plain;
  for (const auto& o : outputs) plain.push_back(*o);
  const wlOutput* chosen = pickOutput(plain, m, name);
  if (!chosen) {
    return failf("no Wayland output overlaps the monitor %lld,%lld %lldx%lld", (long long)m.X, (long long)m.Y,
                 (long long)m.W, (long long)m.H);
  }
  output = chosen->rect();
  zone = cfg.thickness;
  if (!name.empty() && name == chosen->name) zone = zoneFor(cfg.thickness, m.H, output.H);

  surface = c->newObject();
  c->send(compositor, 0, {surface});
  uint32_t region = c->newObject();
  c->send(compositor, 1, {region});
  c->send(surface, 5, {region});
  c->send(region, 0, {});

  layerSurface = c->newObject([this](const wlMessage& msg) { return handleLayerSurface(msg); });
  c->send(layerShell, 0, {layerSurface, surface, chosen->id, uint32_t{1}, std::string_view("mossgrove-dock")});
  const uint32_t z = static_cast<uint32_t>(zone);
  c->send(layerSurface, 0, {uint32_t{0}, z});
  c->send(layerSurface, 1, {uint32_t{cfg.edge == edgeBottom ? 14u : 13u}});
  c->send(layerSurface, 2, {static_cast<int32_t>(zone)});
  c->send(layerSurface, 4, {uint32_t{0}});
  c->send(surface, 6, {});
  return {};
}

result<> layerDock::handleLayerSurface(const wlMessage& m) {
  wlArgs a(m.args);
  if (m.opcode == 0) {
    uint32_t serial = a.uint32(), w = a.uint32(), h = a.uint32();
    if (a.err()) return fail(*a.err());
    return configure(serial, w, h);
  }
  if (m.opcode == 1) return failf("the compositor closed the layer surface, probably because its output went away");
  return {};
}

result<> layerDock::configure(uint32_t serial, uint32_t width, uint32_t height) {
  c->send(layerSurface, 6, {serial});
  const uint32_t w = width ? width : static_cast<uint32_t>(output.W);
  const uint32_t h = height ? height : static_cast<uint32_t>(zone);
  const uint32_t old = buffer;
  if (w != bufW || h != bufH) {
    auto b = createBuffer(w, h);
    if (!b) return fail(b.error());
    c->send(surface, 1, {*b, int32_t{0}, int32_t{0}});
    c->send(surface, 2, {int32_t{0}, int32_t{0}, static_cast<int32_t>(w), static_cast<int32_t>(h)});
    buffer = *b, bufW = w, bufH = h;
  }
  c->send(surface, 6, {});
  if (old != 0 && old != buffer) c->send(old, 0, {});
  if (mapCallback == 0) {
    mapCallback = c->newObject([this](const wlMessage&) -> result<> {
      report(bandFor(cfg.monitor, cfg.edge, cfg.thickness));
      return {};
    });
    c->send(1, 0, {mapCallback});
  }
  return {};
}

result<uint32_t> layerDock::createBuffer(uint32_t width, uint32_t height) {
  uniqueFd fd(::memfd_create("mossgrove-dock", MFD_CLOEXEC));
  if (!fd) return fail(wrap("memfd_create", errnoError(errno)));
  const uint64_t size = uint64_t{width} * height * 4;
  if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
    return fail(wrap("size shared memory buffer", errnoError(errno)));
  }
  uint32_t pool = c->newObject();
  c->send(shm, 0, {pool, wlFD{fd.get()}, static_cast<int32_t>(size)});
  uint32_t buf = c->newObject();
  c->send(pool, 0, {buf, int32_t{0}, static_cast<int32_t>(width), static_cast<int32_t>(height),
                    static_cast<int32_t>(4 * width), uint32_t{0}});
  c->send(pool, 1, {});
  return buf;
}

result<> layerDock::destroy() {
  if (layerSurface == 0) return {};
  c->removeHandler(layerSurface);
  c->removeHandler(mapCallback);
  c->send(layerSurface, 7, {});
  c->send(surface, 0, {});
  if (buffer != 0) c->send(buffer, 0, {});
  deadlineContext limit(std::chrono::seconds(1));
  if (auto r = c->roundtrip(limit); !r) return fail(wrap("remove layer surface", r.error()));
  return {};
}

result<> reserveOn(wlConn& c, cancelContext& ctx, const config& cfg, const reportFn& report) {
  layerDock d;
  d.c = &c;
  d.cfg = cfg;
  d.report = report;
  result<> r = d.create(ctx);
  while (r) r = c.dispatch(ctx);
  if (ctx.done()) return d.destroy();
  return r;
}

result<> reserveWayland(cancelContext& ctx, const config& cfg, const reportFn& report) {
  auto c = wlConn::dial();
  if (!c) return fail(c.error());
  return reserveOn(**c, ctx, cfg, report);
}

}  // namespace mossgrove::dock
