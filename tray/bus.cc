// sd-bus failures as errors, the trampolines' error reply, and calls in flight.
#include "tray/bus.h"

#include <cerrno>

#include "common/warn.h"

namespace mossgrove {

// Turns sd-bus failures into errors, publishes objects and tracks asynchronous calls. A set
// sd_bus_error supplies its message, or else its name; otherwise the errno in r is used, with EIO
// when r is not negative. publishObject and pendingCalls::start both report failures this way.
Error busError(int r, const sd_bus_error* e) {
  if (e && sd_bus_error_is_set(e)) return Error(e->message ? e->message : e->name, errorKind::failed, -r);
  return errnoError(r < 0 ? -r : EIO);
}

int failedReply(sd_bus_error* e) { return sd_bus_error_set(e, SD_BUS_ERROR_FAILED, "internal error"); }

result<publishedObject> publishObject(sd_bus* bus, const char* path, const char* iface, const sd_bus_vtable* props,
                                      const sd_bus_vtable* methods, sd_bus_message_handler_t handler, void* self) {
  publishedObject o;
  sd_bus_slot* slot = nullptr;
  int r = sd_bus_add_object_vtable(bus, &slot, path, iface, props, self);
  o.props.reset(slot);
  if (r >= 0) r = sd_bus_add_object_vtable(bus, &slot, path, iface, methods, self);
  // After a failure slot still points at the previous registration, so storing it here would give
  // one slot two owners.
  if (r >= 0) o.methods.reset(slot);
  if (r >= 0) r = sd_bus_add_object(bus, &slot, path, handler, self);
  if (r >= 0) o.object.reset(slot);
  if (r < 0) return fail(busError(r));
  return o;
}

result<> pendingCalls::start(sd_bus* bus, sd_bus_message* msg, uint64_t timeoutUs, replyFn fn) {
  const uint64_t key = next_++;
  // The record is filed first because its address is the userdata onReply gets; it must not move
  // while the call is pending.
  auto it = calls_.emplace(key, call{this, key, nullptr, std::move(fn)}).first;
  sd_bus_slot* slot = nullptr;
  int r = sd_bus_call_async(bus, &slot, msg, onReply, &it->second, timeoutUs);
  if (r < 0) {
    calls_.erase(it);
    return fail(busError(r));
  }
  it->second.slot.reset(slot);
  return {};
}

int pendingCalls::onReply(sd_bus_message* reply, void* self, sd_bus_error*) noexcept {
  if (!self) return 0;
  auto* c = static_cast<call*>(self);
  // Moved out first, since the erase destroys the record that holds it.
  replyFn fn = std::move(c->fn);
  // sd-bus holds its own reference to the slot while this runs.
  c->owner->calls_.erase(c->key);
  try {
    fn(reply);
  } catch (const std::exception& e) {
    warnf("handling a reply: %s", e.what());
  } catch (...) {
    warn("handling a reply: unknown exception");
  }
  return 1;
}

}  // namespace mossgrove
