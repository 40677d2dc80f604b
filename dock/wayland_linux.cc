// The Wayland backend: the compositor's outputs and the layer-shell band.
#include "dock/wayland_linux.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>

#include "common/text.h"
#include "dock/wayland_protocol.h"

namespace mossgrove::dock {

// Keeps a band along a monitor edge free by placing a transparent layer-shell surface with an
// exclusive zone there. reserveWayland opens the connection and reserveOn drives a layerDock:
// setUp collects the globals, learns the outputs, picks one and commits a bare surface, then the
// dispatch loop feeds events to the handlers. A configure event leads to a buffer, a commit and,
// the first time, a sync whose answer reports the band. Object ids are kept in the record, with 0
// meaning not created. Cancellation goes through release; a failure leaves the cleanup to the
// destructor.
result<> wlOutput::handle(const wlMessage& m) {
  wlArgs a(m.args);
  switch (m.opcode) {
    case wlp::output::geometry: {
      int32_t gx = a.int32(), gy = a.int32();
      a.int32(), a.int32(), a.int32();  // physical size, subpixel
      a.string(), a.string();           // make, model
      int32_t t = a.int32();
      if (a.err()) return fail(*a.err());
      x = gx, y = gy, transform = t;
      break;
    }
    case wlp::output::mode: {
      uint32_t flags = a.uint32();
      int32_t w = a.int32(), h = a.int32();
      if (a.err()) return fail(*a.err());
      if (flags & wlp::output::current) modeW = w, modeH = h;
      break;
    }
    case wlp::output::scale: {
      int32_t s = a.int32();
      if (a.err()) return fail(*a.err());
      scale = s;
      break;
    }
    case wlp::output::name: {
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

// Position and size come as separate events and either one sets hasLogical. Until the size arrives
// the area is 0 wide and high, so it overlaps nothing.
result<> wlOutput::handleXDG(const wlMessage& m) {
  if (m.opcode != wlp::xdgOutput::logicalPosition && m.opcode != wlp::xdgOutput::logicalSize) return {};
  wlArgs a(m.args);
  int32_t v1 = a.int32(), v2 = a.int32();
  if (a.err()) return fail(*a.err());
  if (m.opcode == wlp::xdgOutput::logicalPosition) {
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
  // Odd transforms are quarter turns, flipped or not, so width and height trade places. A
  // 3840x2160 mode at scale 2 gives 1920x1080, and 1080x1920 with transform 1 or 5.
  if (transform % 2 == 1) std::swap(w, h);
  if (scale >= 2) w /= scale, h /= scale;
  return {x, y, w, h};
}

// The result points into outputs, so it lasts only as long as that vector stays unchanged. A name
// that matches nothing falls through to the overlap.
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
  // Adding monitorHeight - 1 makes the division round up: 50 of 1440 pixels on an output 960 high
  // is (48000 + 1439) / 1440 = 34, where plain division would give 33 and leave part of the band
  // uncovered.
  return (thickness * outputHeight + monitorHeight - 1) / monitorHeight;
}

uint32_t layerDock::bind(uint32_t name, const std::string& iface, uint32_t version, uint32_t highest, wlHandler h) {
  uint32_t id = c->newObject(std::move(h));
  // The lower version wins: an output offered at 6 with highest 4 is bound at 4, one offered at 3
  // stays at 3.
  c->send(registry, wlp::registry::bind, {name, std::string_view(iface), std::min(version, highest), id});
  return id;
}

// Stays active after setUp, to notice removals. Additions are only recorded; setUp binds them once
// the list is complete.
result<> layerDock::handleRegistry(const wlMessage& m) {
  wlArgs a(m.args);
  if (m.opcode == wlp::registry::globalRemove) {
    const uint32_t name = a.uint32();
    if (a.err()) return fail(*a.err());
    // Not every compositor closes the layer surface when its output goes.
    if (outputGlobal != 0 && name == outputGlobal) {
      return failf("the Wayland output %s holding the band went away", quote(outputName).c_str());
    }
    return {};
  }
  if (m.opcode != wlp::registry::global) return {};
  wlGlobal g;
  g.name = a.uint32();
  g.iface = a.string();
  g.version = a.uint32();
  if (a.err()) return fail(*a.err());
  globals.push_back(std::move(g));
  return {};
}

result<> layerDock::setUp(cancelContext& ctx) {
  registry = c->newObject([this](const wlMessage& m) { return handleRegistry(m); });
  c->send(wlp::display::id, wlp::display::getRegistry, {registry});
  // The answer to this sync comes after the global events, so the loop below sees the full list.
  if (auto r = c->roundtrip(ctx); !r) return r;

  for (const auto& g : globals) {
    if (g.iface == "wl_compositor") {
      compositor = bind(g.name, g.iface, g.version, 1, nullptr);
    } else if (g.iface == "wl_shm") {
      shm = bind(g.name, g.iface, g.version, 1, nullptr);
    } else if (g.iface == "wl_output") {
      auto o = std::make_unique<wlOutput>();
      wlOutput* p = o.get();
      o->global = g.name;
      // Version 4 is where wl_output gained the name event that pickOutput matches on.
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
      o->xdgId = c->newObject([p](const wlMessage& m) { return p->handleXDG(m); });
      c->send(xdgOutputManager, wlp::xdgOutputManager::getXdgOutput, {o->xdgId, o->id});
    }
  }
  if (auto r = c->roundtrip(ctx); !r) return r;

  const rect& m = cfg.monitor;
  // chosen points into this local copy, so what is needed later is copied into members before
  // setUp returns.
  std::vector<wlOutput> plain;
  for (const auto& o : outputs) plain.push_back(*o);
  const wlOutput* chosen = pickOutput(plain, m, monitorName);
  if (!chosen) {
    return failf("no Wayland output overlaps the monitor %lld,%lld %lldx%lld", (long long)m.X, (long long)m.Y,
                 (long long)m.W, (long long)m.H);
  }
  output = chosen->rect();
  outputGlobal = chosen->global;
  outputName = chosen->name;
  zone = cfg.thickness;
  // Only a name match shows that monitor and output are the same screen, so only then can their
  // heights be compared as two scales of it.
  if (!monitorName.empty() && monitorName == chosen->name) zone = zoneFor(cfg.thickness, m.H, output.H);

  surface = c->newObject();
  c->send(compositor, wlp::compositor::createSurface, {surface});
  // An empty input region lets pointer input pass through.
  uint32_t region = c->newObject();
  c->send(compositor, wlp::compositor::createRegion, {region});
  c->send(surface, wlp::surface::setInputRegion, {region});
  c->send(region, wlp::region::destroy, {});

  layerSurface = c->newObject([this](const wlMessage& msg) { return handleLayerSurface(msg); });
  c->send(layerShell, wlp::layerShell::getLayerSurface,
          {layerSurface, surface, chosen->id, uint32_t{wlp::layerShell::bottom}, std::string_view("mossgrove-dock")});
  const uint32_t z = static_cast<uint32_t>(zone);
  const uint32_t outer = cfg.edge == edge::bottom ? wlp::layerSurface::bottom : wlp::layerSurface::top;
  // Width 0 leaves the width to the compositor, which the protocol allows only with the left and
  // right anchors set below.
  c->send(layerSurface, wlp::layerSurface::setSize, {uint32_t{0}, z});
  c->send(layerSurface, wlp::layerSurface::setAnchor, {outer | wlp::layerSurface::left | wlp::layerSurface::right});
  c->send(layerSurface, wlp::layerSurface::setExclusiveZone, {static_cast<int32_t>(zone)});
  c->send(layerSurface, wlp::layerSurface::setKeyboardInteractivity, {uint32_t{wlp::layerSurface::none}});
  // This commit must carry no buffer: layer-shell wants a configure event acknowledged before the
  // first attach.
  c->send(surface, wlp::surface::commit, {});
  return {};
}

result<> layerDock::handleLayerSurface(const wlMessage& m) {
  wlArgs a(m.args);
  if (m.opcode == wlp::layerSurface::configure) {
    uint32_t serial = a.uint32(), w = a.uint32(), h = a.uint32();
    if (a.err()) return fail(*a.err());
    return configure(serial, w, h);
  }
  if (m.opcode == wlp::layerSurface::closed) return failf("the compositor closed the layer surface, probably because its output went away");
  return {};
}

result<> layerDock::configure(uint32_t serial, uint32_t width, uint32_t height) {
  c->send(layerSurface, wlp::layerSurface::ackConfigure, {serial});
  const uint32_t w = width ? width : static_cast<uint32_t>(output.W);
  const uint32_t h = height ? height : static_cast<uint32_t>(zone);
  // A pool's size is a 32-bit signed number on the wire.
  if (uint64_t{w} * h * 4 > INT32_MAX) return failf("the compositor asked for a %ux%u band surface", w, h);
  const uint32_t old = buffer;
  if (w != bufW || h != bufH) {
    auto b = createBuffer(w, h);
    if (!b) return fail(b.error());
    c->send(surface, wlp::surface::attach, {*b, int32_t{0}, int32_t{0}});
    c->send(surface, wlp::surface::damage, {int32_t{0}, int32_t{0}, static_cast<int32_t>(w), static_cast<int32_t>(h)});
    buffer = *b, bufW = w, bufH = h;
  }
  c->send(surface, wlp::surface::commit, {});
  // The old buffer goes only after the commit that replaces it.
  if (old != 0 && old != buffer) c->send(old, wlp::buffer::destroy, {});
  // mapCallback stays set after the answer, so later configures do not report the band again. The
  // answer shows that the compositor has handled the commit above.
  if (mapCallback == 0) {
    mapCallback = c->newObject([this](const wlMessage&) -> result<> {
      report(bandFor(cfg.monitor, cfg.edge, cfg.thickness));
      return {};
    });
    c->send(wlp::display::id, wlp::display::sync, {mapCallback});
  }
  return {};
}

result<uint32_t> layerDock::createBuffer(uint32_t width, uint32_t height) {
  uniqueFd fd(::memfd_create("mossgrove-dock", MFD_CLOEXEC));
  if (!fd && errno == ENOSYS) return fail(unsupported("a Wayland band needs Linux 3.17 or later (memfd_create)"));
  if (!fd) return fail(wrap("memfd_create", errnoError(errno)));
  const uint64_t size = uint64_t{width} * height * 4;
  // The file grows with zero bytes, which in argb8888 are fully transparent pixels, so nothing has
  // to be drawn.
  if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
    return fail(wrap("size shared memory buffer", errnoError(errno)));
  }
  uint32_t pool = c->newObject();
  c->send(shm, wlp::shm::createPool, {pool, wlFD{fd.get()}, static_cast<int32_t>(size)});
  uint32_t buf = c->newObject();
  c->send(pool, wlp::shmPool::createBuffer,
          {buf, int32_t{0}, static_cast<int32_t>(width), static_cast<int32_t>(height),
           static_cast<int32_t>(4 * width), uint32_t{wlp::shm::argb8888}});
  c->send(pool, wlp::shmPool::destroy, {});
  return buf;
}

void layerDock::destroySurface() {
  if (layerSurface == 0) return;
  c->removeHandler(layerSurface);
  c->removeHandler(mapCallback);
  c->send(layerSurface, wlp::layerSurface::destroy, {});
  c->send(surface, wlp::surface::destroy, {});
  if (buffer != 0) c->send(buffer, wlp::buffer::destroy, {});
  // Zeroed ids make a second call return at once, as when the destructor follows release.
  layerSurface = surface = buffer = mapCallback = 0;
}

result<> layerDock::release() {
  if (layerSurface == 0) return {};
  destroySurface();
  // The caller's context is already cancelled here, so the wait needs a deadline of its own.
  deadlineContext limit(std::chrono::seconds(1));
  if (auto r = c->roundtrip(limit); !r) return fail(wrap("remove layer surface", r.error()));
  return {};
}

layerDock::~layerDock() {
  destroySurface();
  // The handlers point into this record.
  c->removeHandler(registry);
  for (const auto& o : outputs) {
    c->removeHandler(o->id);
    c->removeHandler(o->xdgId);
  }
  // After a failure the peer may be gone, so this sends what it can and does not wait for an
  // answer.
  deadlineContext limit(std::chrono::milliseconds(100));
  (void)c->flush(limit);
}

result<> reserveOn(wlConn& c, cancelContext& ctx, const config& cfg, const std::string& monitorName,
                   const reportFn& report) {
  layerDock d(c, cfg, monitorName, report);
  result<> r = d.setUp(ctx);
  while (r) r = c.dispatch(ctx);
  // Cancelling can also make setUp or dispatch fail, so this test comes before r is returned, and
  // a cancelled run counts as success if the removal goes through.
  if (ctx.done()) return d.release();
  return r;
}

result<> reserveWayland(cancelContext& ctx, const config& cfg, const std::string& monitorName,
                        const reportFn& report) {
  auto c = wlConn::dial();
  if (!c) return fail(c.error());
  // The connection outlives the layerDock inside reserveOn, whose destructor still sends on it.
  return reserveOn(**c, ctx, cfg, monitorName, report);
}

}  // namespace mossgrove::dock
