// The Wayland backend: the compositor's outputs and the layer-shell band.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dock/backend.h"
#include "dock/wlwire_linux.h"

namespace mossgrove::dock {

struct wlOutput {
  uint32_t id = 0;
  uint32_t global = 0;  // its name in the registry
  uint32_t xdgId = 0;
  std::string name;
  int32_t x = 0, y = 0, transform = 0;
  int32_t modeW = 0, modeH = 0;
  int32_t scale = 1;
  dock::rect logical;
  bool hasLogical = false;

  result<> handle(const wlMessage& m);
  result<> handleXDG(const wlMessage& m);
  // The area the output covers in the compositor's logical space.
  dock::rect rect() const;
};

// The output named name (the X monitor's name), else the one overlapping the
// monitor most; null when none overlaps.
const wlOutput* pickOutput(const std::vector<wlOutput>& outputs, const rect& monitor, const std::string& name);

// The zone that covers thickness monitor pixels on an output of another
// height, rounded up.
int64_t zoneFor(int64_t thickness, int64_t monitorHeight, int64_t outputHeight);

struct wlGlobal {
  uint32_t name;
  std::string iface;
  uint32_t version;
};

// The state of one Wayland reservation. Whatever it still holds when it goes
// away is destroyed then, on every way out.
struct layerDock {
  layerDock(wlConn& conn, const config& want, std::string monitor, reportFn onBand)
      : c(&conn), cfg(want), monitorName(std::move(monitor)), report(std::move(onBand)) {}
  layerDock(const layerDock&) = delete;
  layerDock& operator=(const layerDock&) = delete;
  ~layerDock();

  wlConn* c;
  config cfg;
  std::string monitorName;  // the X monitor's name, empty when unknown
  reportFn report;
  uint32_t registry = 0;
  std::vector<wlGlobal> globals;
  uint32_t compositor = 0, shm = 0, layerShell = 0, xdgOutputManager = 0;
  // unique_ptr keeps each record in place for the handlers bound to it.
  std::vector<std::unique_ptr<wlOutput>> outputs;
  uint32_t outputGlobal = 0;  // the chosen output's registry name
  std::string outputName;
  rect output;
  int64_t zone = 0;
  uint32_t surface = 0, layerSurface = 0, buffer = 0, bufW = 0, bufH = 0, mapCallback = 0;

  // Everything up to the first commit of the layer surface.
  result<> setUp(cancelContext& ctx);
  uint32_t bind(uint32_t name, const std::string& iface, uint32_t version, uint32_t highest, wlHandler h);
  result<> handleRegistry(const wlMessage& m);
  result<> handleLayerSurface(const wlMessage& m);
  result<> configure(uint32_t serial, uint32_t width, uint32_t height);
  result<uint32_t> createBuffer(uint32_t width, uint32_t height);
  // Removes the band and waits (1 s at most) until the compositor has seen it.
  result<> release();
  // Queues the destruction of the surface and its buffer.
  void destroySurface();
};

// Runs the whole reservation on an open connection (the tests' way in).
// monitorName is the X monitor's name for cfg.monitor, empty when unknown.
result<> reserveOn(wlConn& c, cancelContext& ctx, const config& cfg, const std::string& monitorName,
                   const reportFn& report);
result<> reserveWayland(cancelContext& ctx, const config& cfg, const std::string& monitorName,
                        const reportFn& report);

}  // namespace mossgrove::dock
