// Screen rectangles and the band's place on a monitor.
#pragma once

#include <cstdint>
#include <span>

namespace mossgrove::dock {

// Covers columns X..X+W-1 and rows Y..Y+H-1.
struct rect {
  int64_t X = 0, Y = 0, W = 0, H = 0;

  // Area of the intersection; 0 when they only touch or do not meet.
  int64_t overlap(const rect& o) const;
  // Whether o lies wholly inside (edges may coincide).
  bool contains(const rect& o) const;
  bool operator==(const rect&) const = default;
};

enum class edge { top, bottom };
inline constexpr edge edgeTop = edge::top;
inline constexpr edge edgeBottom = edge::bottom;

// What X11 and Wayland can express for a coordinate or a size: 32-bit signed
// values. Rectangles within it keep every sum and product here inside 64 bits.
inline constexpr int64_t coordMin = INT32_MIN, coordMax = INT32_MAX;

// Index of the element overlapping r most, the earliest on a tie; -1 when
// none overlaps with a positive area.
int64_t bestOverlap(std::span<const rect> list, const rect& r);

rect bandFor(const rect& monitor, edge e, int64_t thickness);

}  // namespace mossgrove::dock
