// Rectangle geometry shared by both backends.
#include "dock/geometry.h"

#include <algorithm>

namespace mossgrove::dock {

int64_t rect::overlap(const rect& o) const {
  int64_t w = std::min(X + W, o.X + o.W) - std::max(X, o.X);
  int64_t h = std::min(Y + H, o.Y + o.H) - std::max(Y, o.Y);
  // Both sides are tested before multiplying: for rectangles apart in both directions, -5 * -5
  // would give an area of 25.
  return w <= 0 || h <= 0 ? 0 : w * h;
}

bool rect::contains(const rect& o) const {
  return o.X >= X && o.Y >= Y && o.X + o.W <= X + W && o.Y + o.H <= Y + H;
}

int64_t bestOverlap(std::span<const rect> list, const rect& r) {
  int64_t best = -1, bestArea = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    // Strictly greater, starting from 0: touching rectangles never count, and a tie keeps the
    // earlier index.
    if (int64_t a = list[i].overlap(r); a > bestArea) {
      bestArea = a;
      best = static_cast<int64_t>(i);
    }
  }
  return best;
}

rect bandFor(const rect& m, edge e, int64_t thickness) {
  // A bottom band of 48 on a monitor 1080 high at Y 0 starts at 1032.
  return rect{m.X, e == edgeTop ? m.Y : m.Y + m.H - thickness, m.W, thickness};
}

}  // namespace mossgrove::dock
