// The Wayland protocol numbers the dock speaks: one table per interface, with
// its requests and events in protocol order, and the enum values it sends.
#pragma once

#include <cstdint>

namespace mossgrove::dock::wlp {

// Gives the opcodes and enum values of the wire format as plain constants, so changing a number
// changes what the compositor understands. Requests and events are counted separately, each from
// 0, so an opcode means something only together with its interface and direction. The structs act
// as namespaces that let names such as destroy repeat, and their unscoped enums convert to
// integers without a cast.
struct display {
  enum request : uint16_t { sync = 0, getRegistry = 1 };
  enum event : uint16_t { error = 0, deleteId = 1 };
  static constexpr uint32_t id = 1;  // the one object that exists from the start
};

struct registry {
  enum request : uint16_t { bind = 0 };
  enum event : uint16_t { global = 0, globalRemove = 1 };
};

struct callback {
  enum event : uint16_t { done = 0 };
};

struct compositor {
  enum request : uint16_t { createSurface = 0, createRegion = 1 };
};

struct surface {
  enum request : uint16_t { destroy = 0, attach = 1, damage = 2, frame = 3, setOpaqueRegion = 4,
                            setInputRegion = 5, commit = 6 };
};

struct region {
  enum request : uint16_t { destroy = 0 };
};

struct shm {
  enum request : uint16_t { createPool = 0 };
  enum format : uint32_t { argb8888 = 0 };
};

struct shmPool {
  enum request : uint16_t { createBuffer = 0, destroy = 1 };
};

struct buffer {
  enum request : uint16_t { destroy = 0 };
};

struct output {
  enum event : uint16_t { geometry = 0, mode = 1, done = 2, scale = 3, name = 4, description = 5 };
  enum modeFlag : uint32_t { current = 1 };
};

struct xdgOutputManager {
  enum request : uint16_t { destroy = 0, getXdgOutput = 1 };
};

struct xdgOutput {
  enum event : uint16_t { logicalPosition = 0, logicalSize = 1, done = 2 };
};

struct layerShell {
  enum request : uint16_t { getLayerSurface = 0 };
  // Stacking order from back to front. bottom is 1 here but 2 among the anchors of layerSurface.
  enum layer : uint32_t { background = 0, bottom = 1, top = 2, overlay = 3 };
};

struct layerSurface {
  enum request : uint16_t { setSize = 0, setAnchor = 1, setExclusiveZone = 2, setMargin = 3,
                            setKeyboardInteractivity = 4, getPopup = 5, ackConfigure = 6, destroy = 7 };
  enum event : uint16_t { configure = 0, closed = 1 };
  // Bits to be combined with |: a band along the bottom edge uses 2 | 4 | 8 = 14, one along the
  // top 1 | 4 | 8 = 13.
  enum anchor : uint32_t { top = 1, bottom = 2, left = 4, right = 8 };
  enum keyboardInteractivity : uint32_t { none = 0 };
};

}  // namespace mossgrove::dock::wlp
