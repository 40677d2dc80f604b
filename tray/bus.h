// Owning sd-bus handles, the one place sd-bus failures become errors, the
// trampolines that keep exceptions out of sd-bus, and calls in flight.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "common/error.h"

namespace mossgrove {

// A pointer that frees what it holds with Free; not copyable.
template <class T, auto Free>
struct cFree {
  void operator()(T* p) const { Free(p); }
};
template <class T, auto Free>
using uniqueCPtr = std::unique_ptr<T, cFree<T, Free>>;

// What is queued goes out first, but only on a connection that got as far as
// Hello: sd-bus would otherwise wait for one that never answers.
inline void closeBus(sd_bus* b) {
  if (sd_bus_is_ready(b) > 0) sd_bus_flush(b);
  sd_bus_close_unref(b);
}
using busPtr = uniqueCPtr<sd_bus, closeBus>;
using messagePtr = uniqueCPtr<sd_bus_message, sd_bus_message_unref>;

// A slot's userdata is cleared before it goes, so a callback that sd-bus is
// running at that moment finds nothing to call into.
inline void dropSlot(sd_bus_slot* s) {
  sd_bus_slot_set_userdata(s, nullptr);
  sd_bus_slot_unref(s);
}
using slotPtr = uniqueCPtr<sd_bus_slot, dropSlot>;

// An sd_bus_error that frees itself.
class busErrorBuf {
 public:
  busErrorBuf() = default;
  busErrorBuf(const busErrorBuf&) = delete;
  busErrorBuf& operator=(const busErrorBuf&) = delete;
  ~busErrorBuf() { sd_bus_error_free(&e_); }
  sd_bus_error* get() { return &e_; }

 private:
  sd_bus_error e_ = SD_BUS_ERROR_NULL;
};

// Converts an sd-bus failure once, here: the bus error's message when there
// is one, else the errno text of r.
Error busError(int r, const sd_bus_error* e = nullptr);

// Checks an sd-bus return value: the error, wrapped with what, when r < 0.
inline result<> busCheck(int r, const char* what) {
  if (r < 0) return fail(wrap(what, busError(r)));
  return {};
}

// Trampolines: member functions behind sd-bus's C callbacks. An exception
// never crosses into sd-bus; it becomes an error reply.
int failedReply(sd_bus_error* e);

template <class T, int (T::*Method)(sd_bus_message*, sd_bus_error*)>
int methodTrampoline(sd_bus_message* m, void* self, sd_bus_error* e) noexcept {
  if (!self) return 0;
  try {
    return (static_cast<T*>(self)->*Method)(m, e);
  } catch (...) {
    return failedReply(e);
  }
}

template <class T, int (T::*Getter)(const char* property, sd_bus_message* reply, sd_bus_error*)>
int propertyTrampoline(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* self,
                       sd_bus_error* e) noexcept {
  if (!self) return 0;
  try {
    return (static_cast<T*>(self)->*Getter)(property, reply, e);
  } catch (...) {
    return failedReply(e);
  }
}

// An object's two tables under one interface (properties, methods) and the
// handler for what sd-bus leaves to the object itself; the slots keep them
// published.
struct publishedObject {
  slotPtr props, methods, object;
};
result<publishedObject> publishObject(sd_bus* bus, const char* path, const char* iface, const sd_bus_vtable* props,
                                      const sd_bus_vtable* methods, sd_bus_message_handler_t handler, void* self);

// Method calls in flight, each owning its slot: whatever is still pending
// when the set goes away is cancelled.
class pendingCalls {
 public:
  using replyFn = std::function<void(sd_bus_message* reply)>;
  // Sends call; fn runs once, with the reply or the error reply that sd-bus
  // makes up when timeoutUs passes.
  result<> start(sd_bus* bus, sd_bus_message* call, uint64_t timeoutUs, replyFn fn);
  size_t size() const { return calls_.size(); }

 private:
  struct call {
    pendingCalls* owner;
    uint64_t key;
    slotPtr slot;
    replyFn fn;
  };
  static int onReply(sd_bus_message* reply, void* self, sd_bus_error*) noexcept;
  std::map<uint64_t, call> calls_;  // stable addresses: each call is its slot's userdata
  uint64_t next_ = 0;
};

// The bus daemon's own name, path and interface.
inline constexpr const char* busDaemon = "org.freedesktop.DBus";
inline constexpr const char* busDaemonPath = "/org/freedesktop/DBus";

// How long we wait for any reply.
inline constexpr uint64_t callLimitUs = 5 * 1000 * 1000;

}  // namespace mossgrove
