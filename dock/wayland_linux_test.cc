// Outputs, the zone, and the layer-shell conversation against a fake compositor.
#include "dock/wayland_linux.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "tests/fake_compositor.h"

namespace mossgrove::dock {
namespace {

// Checks the output arithmetic on plain values first, then runs whole reservations against a fake
// compositor. In those, run owns the fake, the connection and a thread that calls reserveOn; a
// test adjusts globals, outputs or cfg before start, then waits for particular requests before it
// sends events or cancels. What the dock sent is read back through trace, find and words. finish
// joins the thread and hands over its result, so the run must by then be cancelled or bound to
// fail. Requests appear as interface and opcode number, such as wl_surface.6 for a commit.
TEST(WlOutput, Rect) {
  wlOutput o;
  o.modeW = 3840, o.modeH = 2160, o.scale = 2;
  EXPECT_EQ(o.rect(), (rect{0, 0, 1920, 1080}));
  o.transform = 1;
  EXPECT_EQ(o.rect(), (rect{0, 0, 1080, 1920}));
  o.transform = 5;
  EXPECT_EQ(o.rect(), (rect{0, 0, 1080, 1920}));
  o.transform = 2;
  o.x = 100, o.y = -50;
  EXPECT_EQ(o.rect(), (rect{100, -50, 1920, 1080}));
  o.modeW = 2560, o.scale = 3, o.transform = 0;
  EXPECT_EQ(o.rect().W, 853);
  o.hasLogical = true;
  o.logical = {1920, 0, 1280, 720};
  EXPECT_EQ(o.rect(), (rect{1920, 0, 1280, 720}));
}

TEST(WlOutput, Events) {
  wlOutput o;
  std::vector<int> fds;
  const auto msg = [&](uint16_t op, std::initializer_list<wlArg> args) {
    auto b = wlEncode(2, op, args, &fds);
    // Drops the 8 header bytes, object id then size and opcode, because wlMessage carries only the
    // arguments.
    return wlMessage{2, op, std::vector<uint8_t>(b.begin() + 8, b.end())};
  };
  ASSERT_TRUE(o.handle(msg(0, {int32_t{10}, int32_t{20}, int32_t{1}, int32_t{2}, int32_t{0}, std::string_view("m"),
                               std::string_view("n"), int32_t{3}})));
  ASSERT_TRUE(o.handle(msg(1, {uint32_t{1}, int32_t{800}, int32_t{600}, int32_t{60}})));
  ASSERT_TRUE(o.handle(msg(1, {uint32_t{0}, int32_t{1}, int32_t{1}, int32_t{60}})));  // not current
  ASSERT_TRUE(o.handle(msg(3, {int32_t{2}})));
  ASSERT_TRUE(o.handle(msg(4, {std::string_view("DP-2")})));
  ASSERT_TRUE(o.handle(msg(5, {std::string_view("desc")})));
  EXPECT_EQ(o.x, 10);
  EXPECT_EQ(o.transform, 3);
  EXPECT_EQ(o.modeW, 800);
  EXPECT_EQ(o.scale, 2);
  EXPECT_EQ(o.name, "DP-2");
  ASSERT_TRUE(o.handleXDG(msg(0, {int32_t{5}, int32_t{6}})));
  EXPECT_EQ(o.rect(), (rect{5, 6, 0, 0}));  // a position alone never overlaps
  EXPECT_EQ(o.handle(msg(0, {int32_t{1}})).error().message(), "truncated Wayland event");
  EXPECT_EQ(o.handleXDG(msg(1, {int32_t{1}})).error().message(), "truncated Wayland event");
}

TEST(PickOutput, NameThenOverlap) {
  wlOutput a, b;
  a.name = "DP-1", a.modeW = 1920, a.modeH = 1080;
  b.name = "DP-2", b.x = 5000, b.modeW = 1920, b.modeH = 1080;
  std::vector<wlOutput> outs = {a, b};
  const rect m{0, 0, 1920, 1080};
  EXPECT_EQ(pickOutput(outs, m, "DP-2")->name, "DP-2");  // by name, even without overlap
  // No output is called HDMI-1, so the choice falls back to overlap and DP-1 covers the monitor.
  EXPECT_EQ(pickOutput(outs, m, "HDMI-1")->name, "DP-1");
  EXPECT_EQ(pickOutput(outs, m, "")->name, "DP-1");
  // outs holds copies, so moving b needs a new vector. Both outputs now cover the monitor equally
  // and the earlier one has to win.
  b.x = 0;
  std::vector<wlOutput> tie = {a, b};
  EXPECT_EQ(pickOutput(tie, m, "")->name, "DP-1");
  EXPECT_EQ(pickOutput({}, m, ""), nullptr);
  EXPECT_EQ(pickOutput(outs, {9000, 0, 10, 10}, ""), nullptr);
}

// The first case rounds up: 50 * 960 / 1440 is 33.3, so 34. The last shows that a single pixel
// does not vanish: (1 * 2 + 2) / 3 = 1, where plain division gives 0. A zero height or equal
// heights return the thickness as it is.
TEST(ZoneFor, Cases) {
  EXPECT_EQ(zoneFor(50, 1440, 960), 34);
  EXPECT_EQ(zoneFor(48, 2160, 1080), 24);
  EXPECT_EQ(zoneFor(48, 1080, 1080), 48);
  EXPECT_EQ(zoneFor(48, 0, 1080), 48);
  EXPECT_EQ(zoneFor(48, 1080, 0), 48);
  EXPECT_EQ(zoneFor(1, 3, 2), 1);
}

// A context the test cancels from its own thread.
struct eventContext : cancelContext {
  uniqueFd fd{eventfd(0, EFD_CLOEXEC)};
  std::atomic<bool> ended{false};
  // ended is set before the write, so a wait woken by the eventfd already sees the cancellation.
  void cancel() {
    ended = true;
    uint64_t one = 1;
    (void)!write(fd.get(), &one, sizeof one);
  }
  bool done() const override { return ended; }
  Error err() const override { return Error("context canceled"); }
  using cancelContext::wait;
  // Watches f and the eventfd together. The eventfd is not read, so after a cancel later waits
  // return at once as well, and the 0 hides any readiness of f.
  short wait(int f, short events, clock::time_point until) override {
    pollfd p[2] = {{f, events, 0}, {fd.get(), POLLIN, 0}};
    poll(p, 2, pollTimeout(until));
    return ended ? 0 : p[0].revents;
  }
};

// A reservation against the fake compositor on a thread of its own.
struct run {
  fakeCompositor fake;
  eventContext ctx;
  std::unique_ptr<wlConn> conn;
  std::thread th;
  // Set by the thread, so it may be read only after the join.
  std::optional<result<>> res;
  // Guards bands, which the reservation thread appends to while a test may be reading.
  std::mutex mu;
  std::vector<rect> bands;
  config cfg{edgeBottom, 40, {0, 0, 1920, 1080}, 0};

  std::string monitorName;

  void start() {
    fake.start();
    conn = std::make_unique<wlConn>(fake.client());
    th = std::thread([this] {
      res = reserveOn(*conn, ctx, cfg, monitorName, [this](const rect& r) {
        std::lock_guard l(mu);
        bands.push_back(r);
      });
    });
  }
  result<> finish() {
    th.join();
    fake.stop();
    return *res;
  }
  ~run() {
    // A failed ASSERT returns from the test early with the thread still running, and destroying a
    // joinable std::thread would end the whole process.
    if (th.joinable()) {
      ctx.cancel();
      th.join();
    }
  }
  // Counts from the beginning of the run, not from the call, so waiting for a second ack takes a
  // count of 2.
  bool waitRequest(const std::string& iface, uint16_t opcode, size_t count = 1) {
    return fake.waitFor([&](const std::vector<fakeRequest>& rs) {
      size_t n = 0;
      for (const auto& r : rs) n += r.iface == iface && r.opcode == opcode;
      return n >= count;
    });
  }
  // "iface.opcode" of every request from the first one of iface.opcode on.
  std::vector<std::string> trace(const std::string& from) {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) {
      std::string s = r.iface + "." + std::to_string(r.opcode);
      // out stays empty until the first match, after which everything is kept, whatever its name.
      if (out.empty() && s != from) continue;
      out.push_back(s);
    }
    return out;
  }
  std::vector<uint32_t> words(const fakeRequest& r) {
    std::vector<uint32_t> w(r.args.size() / 4);
    std::memcpy(w.data(), r.args.data(), w.size() * 4);
    return w;
  }
  fakeRequest find(const std::string& iface, uint16_t opcode, size_t nth = 0) {
    for (const auto& r : fake.requests()) {
      // nth counts down only on a match, because && stops before it otherwise. With no match left
      // the result is an empty request.
      if (r.iface == iface && r.opcode == opcode && nth-- == 0) return r;
    }
    return {};
  }
};

TEST(LayerDock, RequestSequence) {
  run r;
  r.fake.globals = {{"wl_compositor", 4}, {"wl_shm", 1}, {"wl_output", 3}, {"zwlr_layer_shell_v1", 4},
                    {"zxdg_output_manager_v1", 3}, {"wl_output", 6}, {"wl_seat", 7}};
  r.fake.outputs = {fakeOutput{"HEADLESS-1"}, fakeOutput{"HEADLESS-2", 1920, 0, 1920, 1080, 1, 0, true, 1920, 0}};
  // monitorName stays empty, so the match must come from overlap, and the zone stays at the
  // thickness of 40.
  r.cfg = {edgeBottom, 40, {1920, 0, 1920, 1080}, 0};
  r.start();
  ASSERT_TRUE(r.waitRequest("wl_display", 0, 3));  // the sync after the first configure
  // Versions bound: the lower of offered and supported; wl_seat not at all.
  std::vector<std::string> binds;
  for (const auto& q : r.fake.requests()) {
    if (q.iface != "wl_registry") continue;
    wlArgs a(q.args);
    uint32_t name = a.uint32();
    std::string iface = a.string();
    binds.push_back(std::to_string(name) + " " + iface + " " + std::to_string(a.uint32()));
  }
  // The leading number is the global's registry name, which here follows its place in the list
  // from 1; the second wl_output is 6.
  EXPECT_EQ(binds, (std::vector<std::string>{"1 wl_compositor 1", "2 wl_shm 1", "3 wl_output 3",
                                             "4 zwlr_layer_shell_v1 1", "5 zxdg_output_manager_v1 1",
                                             "6 wl_output 4"}));
  // The commit, wl_surface.6, comes once without a buffer before the ack and once after attach and
  // damage. The pool is destroyed as soon as its buffer has been requested.
  EXPECT_EQ(r.trace("wl_compositor.0"),
            (std::vector<std::string>{"wl_compositor.0", "wl_compositor.1", "wl_surface.5", "wl_region.0",
                                      "zwlr_layer_shell_v1.0", "zwlr_layer_surface_v1.0", "zwlr_layer_surface_v1.1",
                                      "zwlr_layer_surface_v1.2", "zwlr_layer_surface_v1.4", "wl_surface.6",
                                      "zwlr_layer_surface_v1.6", "wl_shm.0", "wl_shm_pool.0", "wl_shm_pool.1",
                                      "wl_surface.1", "wl_surface.2", "wl_surface.6", "wl_display.0"}));
  // The second output (HEADLESS-2, at 1920,0 by xdg-output) is chosen by overlap.
  auto get = r.find("zwlr_layer_shell_v1", 0);
  wlArgs a(get.args);
  uint32_t layerSurface = a.uint32(), surface = a.uint32(), out = a.uint32(), layer = a.uint32();
  EXPECT_EQ(a.string(), "mossgrove-dock");
  EXPECT_FALSE(a.err());
  EXPECT_EQ(layer, 1u);
  EXPECT_EQ(surface, r.words(r.find("wl_compositor", 0))[0]);
  EXPECT_EQ(layerSurface, r.fake.layerSurface());
  EXPECT_EQ(out, r.fake.idOf("wl_output"));  // the last one bound
  EXPECT_EQ(r.words(r.find("wl_surface", 5))[0], r.words(r.find("wl_compositor", 1))[0]);
  EXPECT_EQ(r.words(r.find("zwlr_layer_surface_v1", 0)), (std::vector<uint32_t>{0, 40}));
  // The anchor bits: bottom 2, left 4 and right 8 make 14.
  EXPECT_EQ(r.words(r.find("zwlr_layer_surface_v1", 1)), (std::vector<uint32_t>{14}));
  EXPECT_EQ(r.words(r.find("zwlr_layer_surface_v1", 2)), (std::vector<uint32_t>{40}));
  EXPECT_EQ(r.words(r.find("zwlr_layer_surface_v1", 4)), (std::vector<uint32_t>{0}));
  EXPECT_EQ(r.words(r.find("zwlr_layer_surface_v1", 6)), (std::vector<uint32_t>{1}));
  // The buffer: a memory file of 1920 x 40 x 4 bytes, stride 7680, format 0.
  auto pool = r.find("wl_shm", 0);
  ASSERT_GE(pool.fd, 0);
  struct stat st;
  ASSERT_EQ(fstat(pool.fd, &st), 0);
  EXPECT_EQ(st.st_size, 1920 * 40 * 4);
  EXPECT_EQ(r.words(pool)[1], 1920u * 40 * 4);
  auto buf = r.words(r.find("wl_shm_pool", 0));
  EXPECT_EQ(std::vector<uint32_t>(buf.begin() + 1, buf.end()), (std::vector<uint32_t>{0, 1920, 40, 7680, 0}));
  EXPECT_EQ(r.words(r.find("wl_surface", 1)), (std::vector<uint32_t>{buf[0], 0, 0}));
  EXPECT_EQ(r.words(r.find("wl_surface", 2)), (std::vector<uint32_t>{0, 0, 1920, 40}));

  // Same size again: ack and commit only. A new size: a new buffer, and the
  // old one destroyed after the commit. The band is reported once.
  const uint32_t ls = r.fake.layerSurface();
  r.fake.event(ls, 0, {uint32_t{2}, uint32_t{0}, uint32_t{40}});
  ASSERT_TRUE(r.waitRequest("zwlr_layer_surface_v1", 6, 2));
  r.fake.event(ls, 0, {uint32_t{3}, uint32_t{1920}, uint32_t{60}});
  // Destroying the old buffer is the last request of this configure, so once it arrives the trace
  // below is complete.
  ASSERT_TRUE(r.waitRequest("wl_buffer", 0));
  EXPECT_EQ(r.trace("zwlr_layer_surface_v1.6"),
            (std::vector<std::string>{
                "zwlr_layer_surface_v1.6", "wl_shm.0", "wl_shm_pool.0", "wl_shm_pool.1", "wl_surface.1",
                "wl_surface.2", "wl_surface.6", "wl_display.0",                      // first configure
                "zwlr_layer_surface_v1.6", "wl_surface.6",                           // same size
                "zwlr_layer_surface_v1.6", "wl_shm.0", "wl_shm_pool.0", "wl_shm_pool.1", "wl_surface.1",
                "wl_surface.2", "wl_surface.6", "wl_buffer.0"}));                    // new size
  EXPECT_EQ(r.find("wl_buffer", 0).object, buf[0]);
  {
    std::lock_guard l(r.mu);
    // The band's top is 1080 - 40 = 1040. It keeps the thickness from cfg although the surface is
    // now 60 high.
    EXPECT_EQ(r.bands, (std::vector<rect>{{1920, 1040, 1920, 40}}));
  }
  r.ctx.cancel();
  ASSERT_TRUE(r.finish());
  auto end = r.trace("zwlr_layer_surface_v1.7");
  // Three destroys, then the sync of release. The destructor adds nothing, since the ids are
  // already 0.
  ASSERT_EQ(end.size(), 4u);
  EXPECT_EQ(end, (std::vector<std::string>{"zwlr_layer_surface_v1.7", "wl_surface.0", "wl_buffer.0", "wl_display.0"}));
}

TEST(LayerDock, CancelBeforeConfigureAndBeforeSurface) {
  {
    run r;
    // Without a configure no buffer is made, so the teardown has no wl_buffer.0, and the sync that
    // would report the band is not sent.
    r.fake.autoConfigure = false;
    r.cfg.edge = edgeTop;
    r.start();
    ASSERT_TRUE(r.waitRequest("wl_surface", 6));
    EXPECT_EQ(r.words(r.find("zwlr_layer_surface_v1", 1)), (std::vector<uint32_t>{13}));
    r.ctx.cancel();
    ASSERT_TRUE(r.finish());
    EXPECT_EQ(r.trace("zwlr_layer_surface_v1.7"),
              (std::vector<std::string>{"zwlr_layer_surface_v1.7", "wl_surface.0", "wl_display.0"}));
    EXPECT_TRUE(r.bands.empty());
  }
  {
    run r;
    // Leaves setUp stuck in its first round trip. The cancel then finds no surface, so release
    // succeeds at once without sending a request.
    r.fake.answerSync = false;
    r.start();
    ASSERT_TRUE(r.waitRequest("wl_display", 0));
    r.ctx.cancel();
    ASSERT_TRUE(r.finish());
    EXPECT_TRUE(r.trace("zwlr_layer_surface_v1.7").empty());
    EXPECT_TRUE(r.bands.empty());
  }
}

TEST(LayerDock, Failures) {
  // The first case lacks wl_shm as well, and the missing layer shell is still what gets reported,
  // because setUp tests it first. Having no outputs and having one that starts at x 5000 end in
  // the same message.
  struct {
    std::vector<fakeCompositor::global> globals;
    std::vector<fakeOutput> outputs;
    std::string want;
    bool unsupported;
  } cases[] = {
      {{{"wl_compositor", 4}, {"wl_output", 4}}, {fakeOutput{}},
       "the Wayland compositor does not support wlr-layer-shell (zwlr_layer_shell_v1)", true},
      {{{"wl_compositor", 4}, {"zwlr_layer_shell_v1", 4}}, {}, "the Wayland compositor lacks wl_compositor or wl_shm",
       false},
      {{{"wl_compositor", 4}, {"wl_shm", 1}, {"zwlr_layer_shell_v1", 4}}, {},
       "no Wayland output overlaps the monitor 0,0 1920x1080", false},
      {{{"wl_compositor", 4}, {"wl_shm", 1}, {"zwlr_layer_shell_v1", 4}, {"wl_output", 4}},
       {fakeOutput{"X", 5000, 0, 1920, 1080, 1, 0, false}}, "no Wayland output overlaps the monitor 0,0 1920x1080",
       false},
  };
  for (const auto& c : cases) {
    run r;
    r.fake.globals = c.globals;
    r.fake.outputs = c.outputs;
    r.start();
    auto res = r.finish();
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().message(), c.want);
    EXPECT_EQ(res.error().isUnsupported(), c.unsupported);
  }
}

TEST(LayerDock, ClosedAndLostWhileHolding) {
  {
    run r;
    r.start();
    ASSERT_TRUE(r.waitRequest("wl_display", 0, 3));
    // Opcode 1 is closed. handleLayerSurface turns it into an error, which ends the dispatch loop.
    r.fake.event(r.fake.layerSurface(), 1, {});
    // The dead surface is destroyed on the way out, without waiting on it.
    ASSERT_TRUE(r.waitRequest("wl_buffer", 0));
    auto res = r.finish();
    EXPECT_EQ(res.error().message(), "the compositor closed the layer surface, probably because its output went away");
    // No wl_display.0 at the end: release is skipped on failure, and the destructor only flushes.
    EXPECT_EQ(r.trace("zwlr_layer_surface_v1.7"),
              (std::vector<std::string>{"zwlr_layer_surface_v1.7", "wl_surface.0", "wl_buffer.0"}));
    EXPECT_EQ(r.bands.size(), 1u);
  }
  {
    // A size no shared memory pool can hold on the wire.
    run r;
    r.start();
    ASSERT_TRUE(r.waitRequest("wl_display", 0, 3));
    r.fake.event(r.fake.layerSurface(), 0, {uint32_t{2}, uint32_t{65536}, uint32_t{65536}});
    EXPECT_EQ(r.finish().error().message(), "the compositor asked for a 65536x65536 band surface");
  }
  {
    // An output going away: another one's removal is nothing to us, ours ends
    // the run even though the compositor never closes the surface.
    run r;
    r.fake.globals.push_back({"wl_output", 4});
    r.fake.outputs.push_back(fakeOutput{"HEADLESS-2", 1920, 0, 1920, 1080, 1, 0, true, 1920, 0});
    r.start();
    ASSERT_TRUE(r.waitRequest("wl_display", 0, 3));
    r.fake.event(r.fake.registry(), 1, {uint32_t{6}});
    // 3 is the registry name of HEADLESS-1, the output overlapping the monitor at 0,0; 6 above is
    // the one added here.
    r.fake.event(r.fake.registry(), 1, {uint32_t{3}});
    auto res = r.finish();
    EXPECT_EQ(res.error().message(), "the Wayland output \"HEADLESS-1\" holding the band went away");
  }
  {
    run r;
    r.start();
    ASSERT_TRUE(r.waitRequest("wl_display", 0, 3));
    // Object 1 is wl_display and opcode 0 its error event: object 9, code 3, then the text, whose
    // line break must survive into the message.
    r.fake.event(1, 0, {uint32_t{9}, uint32_t{3}, std::string_view("invalid\nsize")});
    EXPECT_EQ(r.finish().error().message(), "wayland protocol error on object 9 (code 3): invalid\nsize");
  }
  {
    run r;
    r.start();
    ASSERT_TRUE(r.waitRequest("wl_display", 0, 3));
    r.fake.hangUp();
    EXPECT_EQ(r.finish().error().message(), "wayland connection lost: EOF");
    // With the connection gone, the destructor's requests do not reach the fake.
    EXPECT_TRUE(r.trace("zwlr_layer_surface_v1.7").empty());
  }
}

}  // namespace
}  // namespace mossgrove::dock
