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

using edge = int;
inline constexpr edge edgeTop = 0;
inline constexpr edge edgeBottom = 1;

// Index of the element overlapping r most, the earliest on a tie; -1 when
// none overlaps with a positive area.
int64_t bestOverlap(std::span<const rect> list, const rect& r);

rect bandFor(const rect& monitor, edge e, int64_t thickness);

}  // namespace mossgrove::dock
