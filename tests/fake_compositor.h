// A fake Wayland compositor over a socketpair: announces chosen globals and
// outputs, answers sync, configures layer surfaces, and records every request
// with its arguments and any descriptor passed.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dock/wlwire_linux.h"

namespace mossgrove::dock {

// One request as it came off the wire; args leaves out the 8-byte header. Copies handed out by
// requests() carry the same fd number, which the fake's destructor closes, so a test must not
// close it.
struct fakeRequest {
  uint32_t object = 0;
  uint16_t opcode = 0;
  std::vector<uint8_t> args;
  std::string iface;  // of the object, as the fake knows it
  int fd = -1;        // a descriptor that came with it, owned by the fake
};

struct fakeOutput {
  std::string name;
  int32_t x = 0, y = 0, w = 1920, h = 1080, scale = 1, transform = 0;
  bool xdg = true;  // whether xdg-output reports a logical rectangle
  int32_t lx = 0, ly = 0, lw = 1920, lh = 1080;
};

class fakeCompositor {
 public:
  // A global's registry name is its index in the vector plus one.
  struct global {
    std::string iface;
    uint32_t version;
  };
  std::vector<global> globals = {{"wl_compositor", 4}, {"wl_shm", 1}, {"wl_output", 4},
                                 {"zwlr_layer_shell_v1", 4}, {"zxdg_output_manager_v1", 3}};
  std::vector<fakeOutput> outputs = {fakeOutput{"HEADLESS-1"}};
  bool answerSync = true;       // false: round trips never end
  bool autoConfigure = true;    // configure the layer surface after its first commit
  uint32_t configureW = 0, configureH = 0;

  fakeCompositor() {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
    server_ = sv[0];
    client_ = sv[1];
  }
  // The thread must be joined first, since it uses server_ and adds to requests_.
  ~fakeCompositor() {
    stop();
    ::close(server_);
    for (auto& r : requests_) {
      if (r.fd >= 0) ::close(r.fd);
    }
  }
  // The client's end, for a wlConn.
  uniqueFd client() { return uniqueFd(std::exchange(client_, -1)); }
  // Set the public fields before this call: the thread reads them, and nothing guards a later
  // write from the test.
  void start() {
    thread_ = std::thread([this] { loop(); });
  }
  // The loop looks at the flag at least every 20 ms while idle, so the join is short. A second
  // call, such as the destructor's, finds nothing to join.
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }

  // Takes no lock, so handle() can call it while holding mu_. Only the encoded bytes are sent;
  // what lands in fds goes no further.
  void event(uint32_t object, uint16_t opcode, std::initializer_list<wlArg> args) {
    std::vector<int> fds;
    auto b = wlEncode(object, opcode, args, &fds);
    raw(b);
  }
  void raw(const std::vector<uint8_t>& b) { (void)!::write(server_, b.data(), b.size()); }
  // Wakes the loop with an end of stream but keeps the descriptor open until the destructor, so
  // the thread never polls a reused number.
  void hangUp() { ::shutdown(server_, SHUT_RDWR); }

  std::vector<fakeRequest> requests() {
    std::lock_guard l(mu_);
    return requests_;
  }
  // Waits until pred holds over the recorded requests (5 s at most).
  bool waitFor(const std::function<bool(const std::vector<fakeRequest>&)>& pred) {
    // pred runs with mu_ held, so it must look only at its argument: calling requests() or idOf()
    // from it would lock the same mutex twice.
    std::unique_lock l(mu_);
    return cv_.wait_for(l, std::chrono::seconds(5), [&] { return pred(requests_); });
  }
  // The id from the latest bind of iface, or 0 if there was none. With two outputs bound it gives
  // the second. Objects made by other requests are not in ids_, hence layerSurface().
  uint32_t idOf(const std::string& iface) {
    std::lock_guard l(mu_);
    return ids_.count(iface) ? ids_[iface] : 0;
  }
  uint32_t layerSurface() {
    std::lock_guard l(mu_);
    return layerSurface_;
  }
  uint32_t registry() {
    std::lock_guard l(mu_);
    return registry_;
  }

 private:
  static uint32_t get32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }

  void loop() {
    std::vector<uint8_t> pending;
    while (!stopping_) {
      pollfd p{server_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      uint8_t buf[4096];
      char control[CMSG_SPACE(sizeof(int) * 8)];
      iovec iov{buf, sizeof buf};
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      ssize_t n = ::recvmsg(server_, &msg, MSG_CMSG_CLOEXEC);
      if (n <= 0) return;
      std::vector<int> fds;
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_type != SCM_RIGHTS) continue;
        // cmsg_len counts the header too, so it is taken off first: two descriptors leave 8 bytes,
        // which is 2.
        size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
          int fd;
          std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
          fds.push_back(fd);
        }
      }
      pending.insert(pending.end(), buf, buf + n);
      size_t off = 0;
      // A header is the object id, then a word with the size in its upper half and the opcode in
      // its lower: 0x000C0001 is opcode 1 and 12 bytes in all, 4 of them arguments.
      while (pending.size() - off >= 8) {
        uint32_t size = get32(&pending[off + 4]) >> 16;
        // An incomplete message stays in pending for the next read. A size of 0 would never move
        // off forward.
        if (size < 8 || pending.size() - off < size) break;
        fakeRequest r;
        r.object = get32(&pending[off]);
        r.opcode = static_cast<uint16_t>(get32(&pending[off + 4]) & 0xFFFF);
        r.args.assign(pending.begin() + static_cast<ptrdiff_t>(off + 8),
                      pending.begin() + static_cast<ptrdiff_t>(off + size));
        off += size;
        handle(r, fds);
      }
      pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(off));
      // Descriptors belong to the whole read, not to one message; those that handle() did not take
      // out are closed here.
      for (int fd : fds) ::close(fd);
    }
  }

  // Holds mu_ to the end and records the request last, so a test woken by waitFor knows that the
  // answers sent here have already been written.
  void handle(fakeRequest& r, std::vector<int>& fds) {
    std::unique_lock l(mu_);
    // Object 1 is the display by definition. An unknown object gets an empty name, matches no
    // branch and is still recorded.
    r.iface = r.object == 1 ? "wl_display" : ifaces_[r.object];
    wlArgs a(r.args);
    if (r.iface == "wl_display" && r.opcode == 1) {
      uint32_t reg = a.uint32();
      ifaces_[reg] = "wl_registry";
      registry_ = reg;
      for (size_t i = 0; i < globals.size(); ++i) {
        event(reg, 0, {static_cast<uint32_t>(i + 1), std::string_view(globals[i].iface), globals[i].version});
      }
    } else if (r.iface == "wl_display" && r.opcode == 0) {
      uint32_t cb = a.uint32();
      if (answerSync) {
        // The callback's done event goes first, then the display's delete_id, after which the
        // client may use the id again.
        event(cb, 0, {uint32_t{7}});
        event(1, 1, {cb});
      }
    } else if (r.iface == "wl_registry" && r.opcode == 0) {
      uint32_t name = a.uint32();
      std::string iface = a.string();
      // The version, which is not kept. A bind spells out interface and version before the new id
      // because the protocol does not fix the type.
      a.uint32();
      uint32_t id = a.uint32();
      ifaces_[id] = iface;
      ids_[iface] = id;
      if (iface == "wl_output" && name >= 1) {
        // Outputs are paired by the order of binding, not by name: the second wl_output bound
        // becomes outputs[1]. Two outputs therefore need two wl_output entries in globals.
        size_t index = outputIds_.size();
        outputIds_.push_back(id);
        if (index < outputs.size()) announceOutput(id, outputs[index]);
      }
    } else if (r.iface == "zxdg_output_manager_v1" && r.opcode == 1) {
      uint32_t xid = a.uint32(), out = a.uint32();
      for (size_t i = 0; i < outputIds_.size() && i < outputs.size(); ++i) {
        // Logical position, logical size, then done. With xdg false the client hears nothing for
        // this output.
        if (outputIds_[i] == out && outputs[i].xdg) {
          event(xid, 0, {outputs[i].lx, outputs[i].ly});
          event(xid, 1, {outputs[i].lw, outputs[i].lh});
          event(xid, 2, {});
        }
      }
    } else if (r.iface == "wl_compositor") {
      ifaces_[a.uint32()] = r.opcode == 0 ? "wl_surface" : "wl_region";
    } else if (r.iface == "zwlr_layer_shell_v1" && r.opcode == 0) {
      layerSurface_ = a.uint32();
      ifaces_[layerSurface_] = "zwlr_layer_surface_v1";
    } else if (r.iface == "wl_shm" && r.opcode == 0) {
      ifaces_[a.uint32()] = "wl_shm_pool";
      if (!fds.empty()) {
        // Taking it out of fds passes ownership to the request; otherwise loop() would close it
        // after this batch.
        r.fd = fds.front();
        fds.erase(fds.begin());
      }
    } else if (r.iface == "wl_shm_pool" && r.opcode == 0) {
      ifaces_[a.uint32()] = "wl_buffer";
    } else if (r.iface == "wl_surface" && r.opcode == 6 && !configured_ && autoConfigure && layerSurface_) {
      // Opcode 6 is commit. Only the first one after the layer surface exists is answered, and
      // later commits get no new configure.
      configured_ = true;
      event(layerSurface_, 0, {uint32_t{1}, configureW, configureH});
    }
    requests_.push_back(r);
    cv_.notify_all();
  }

  void announceOutput(uint32_t id, const fakeOutput& o) {
    event(id, 0, {o.x, o.y, int32_t{300}, int32_t{200}, int32_t{0}, std::string_view("make"),
                  std::string_view("model"), o.transform});
    // A mode without the current flag, sent first, so a client that takes any mode it sees ends up
    // with 640x480 only if it ignores the flagged one below.
    event(id, 1, {uint32_t{0}, int32_t{640}, int32_t{480}, int32_t{60000}});
    event(id, 1, {uint32_t{1}, o.w, o.h, int32_t{60000}});
    event(id, 3, {o.scale});
    if (!o.name.empty()) event(id, 4, {std::string_view(o.name)});
    // Done comes last, since it tells the client that the output's properties are complete.
    event(id, 2, {});
  }

  int server_ = -1, client_ = -1;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  // Guards what the loop thread fills in and tests read: the requests, the ids and the two object
  // numbers.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<fakeRequest> requests_;
  std::map<uint32_t, std::string> ifaces_;
  std::map<std::string, uint32_t> ids_;
  std::vector<uint32_t> outputIds_;
  uint32_t layerSurface_ = 0, registry_ = 0;
  bool configured_ = false;
};

}  // namespace mossgrove::dock
