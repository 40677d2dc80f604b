// sd-bus, loaded when the tray starts from libsystemd.so.0 or, on systems
// without systemd, elogind's libelogind.so.0: the program itself needs
// neither, and says so in one error line when both are missing. Every sd-bus
// function the tray calls is defined here and forwards to the loaded one.
#include "tray/sdbus_loader.h"

#include <dlfcn.h>
#include <systemd/sd-bus.h>

#include <cstdarg>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace mossgrove {
namespace {

// Every function loaded, by name; the variadic ones are reached through
// their va_list forms.
// clang-format off
#define SDBUS_FUNCTIONS(fn) \
  fn(sd_bus_add_match) \
  fn(sd_bus_add_object) \
  fn(sd_bus_add_object_vtable) \
  fn(sd_bus_call) \
  fn(sd_bus_call_async) \
  fn(sd_bus_close_unref) \
  fn(sd_bus_emit_properties_changed_strv) \
  fn(sd_bus_emit_signalv) \
  fn(sd_bus_error_free) \
  fn(sd_bus_error_is_set) \
  fn(sd_bus_error_set) \
  fn(sd_bus_flush) \
  fn(sd_bus_get_events) \
  fn(sd_bus_get_fd) \
  fn(sd_bus_get_timeout) \
  fn(sd_bus_is_open) \
  fn(sd_bus_is_ready) \
  fn(sd_bus_message_append_array) \
  fn(sd_bus_message_appendv) \
  fn(sd_bus_message_close_container) \
  fn(sd_bus_message_enter_container) \
  fn(sd_bus_message_exit_container) \
  fn(sd_bus_message_get_error) \
  fn(sd_bus_message_get_sender) \
  fn(sd_bus_message_get_signature) \
  fn(sd_bus_message_is_method_call) \
  fn(sd_bus_message_is_method_error) \
  fn(sd_bus_message_new_method_call) \
  fn(sd_bus_message_new_method_return) \
  fn(sd_bus_message_open_container) \
  fn(sd_bus_message_read_array) \
  fn(sd_bus_message_read_basic) \
  fn(sd_bus_message_readv) \
  fn(sd_bus_message_skip) \
  fn(sd_bus_message_unref) \
  fn(sd_bus_new) \
  fn(sd_bus_process) \
  fn(sd_bus_reply_method_errorfv) \
  fn(sd_bus_reply_method_returnv) \
  fn(sd_bus_send) \
  fn(sd_bus_set_address) \
  fn(sd_bus_set_bus_client) \
  fn(sd_bus_set_fd) \
  fn(sd_bus_negotiate_fds) \
  fn(sd_bus_slot_set_userdata) \
  fn(sd_bus_slot_unref) \
  fn(sd_bus_start) \
  fn(sd_bus_wait)
// clang-format on

struct functions {
// One pointer for each listed function, with its type taken from the header's declaration so that
// the two cannot drift apart. The leading :: is needed because the member has the same name as the
// function.
#define member(name) decltype(&::name) name = nullptr;
  SDBUS_FUNCTIONS(member)
#undef member
};
// Filled by load() and read by every forwarder below. The pointers are null until then, so
// loadSdBus() must have succeeded before the first sd_bus_ call.
functions fns;

// Opens the library and takes every function from it.
result<> load() {
  void* lib = nullptr;
  std::string why;
  for (const char* name : {"libsystemd.so.0", "libelogind.so.0"}) {
    // The first library that opens wins, so systemd's is preferred. RTLD_NOW makes unresolved
    // symbols fail here and not in a later call, and RTLD_LOCAL keeps the library's own symbols
    // out of the global scope, where the same names are defined by this program.
    if ((lib = ::dlopen(name, RTLD_NOW | RTLD_LOCAL))) break;
    // Read straight after the failure, since dlerror reports only the latest one and the next
    // attempt would replace it.
    const char* e = ::dlerror();
    // Both reasons are kept, joined as "first; second", so the final error explains each attempt.
    why += std::string(why.empty() ? "" : "; ") + (e ? e : name);
  }
  if (!lib) {
    return fail(unsupported(
        "no D-Bus library: neither libsystemd.so.0 (systemd) nor libelogind.so.0 (elogind) can be loaded (%s)",
        why.c_str()));
  }
  // Each function by name, so that an older library missing one is said.
  const char* missing = nullptr;
  // Only the first missing name is remembered, though the rest are still looked up. fn is a
  // reference to a pointer, and the reference has to be stripped from its type before the cast.
  const auto need = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
    if (!fn && !missing) missing = name;
  };
// The name serves twice, as the member and as the string to look up: sd_bus_call gives
// need(fns.sd_bus_call, "sd_bus_call"). A function added to the list is therefore declared, loaded
// and checked without further code.
#define take(name) need(fns.name, #name);
  SDBUS_FUNCTIONS(take)
#undef take
  if (missing) return fail(unsupported("the D-Bus library lacks %s", missing));
  // The library is not closed again, so the pointers stay valid for the life of the process.
  return {};
}

}  // namespace

result<> loadSdBus() {
  // Loaded on the first call only. Later calls get the same result, a failure included, so there
  // is no second attempt.
  static const result<> loaded = load();
  return loaded;
}

}  // namespace mossgrove

using mossgrove::fns;

extern "C" {

// The tables' format mark: sd-bus compares its address with its own and,
// finding another, reads the tables without argument names, which only
// its own introspection would use (ours is a fixed document).
const unsigned sd_bus_object_vtable_format = 242;

// This and the functions below have the header's names and C linkage, so the tray's ordinary calls
// link to them and need no libsystemd at build time. A newly used sd-bus function needs both an
// entry in the list above and a forwarder here.
int sd_bus_add_match(sd_bus* bus, sd_bus_slot** slot, const char* match, sd_bus_message_handler_t callback,
                     void* userdata) {
  return fns.sd_bus_add_match(bus, slot, match, callback, userdata);
}

int sd_bus_add_object(sd_bus* bus, sd_bus_slot** slot, const char* path, sd_bus_message_handler_t callback,
                      void* userdata) {
  return fns.sd_bus_add_object(bus, slot, path, callback, userdata);
}

int sd_bus_add_object_vtable(sd_bus* bus, sd_bus_slot** slot, const char* path, const char* interface,
                             const sd_bus_vtable* vtable, void* userdata) {
  return fns.sd_bus_add_object_vtable(bus, slot, path, interface, vtable, userdata);
}

// Blocks until the reply or the timeout, unlike sd_bus_call_async, whose callback runs later from
// sd_bus_process.
int sd_bus_call(sd_bus* bus, sd_bus_message* m, uint64_t usec, sd_bus_error* ret_error, sd_bus_message** reply) {
  return fns.sd_bus_call(bus, m, usec, ret_error, reply);
}

int sd_bus_call_async(sd_bus* bus, sd_bus_slot** slot, sd_bus_message* m, sd_bus_message_handler_t callback,
                      void* userdata, uint64_t usec) {
  return fns.sd_bus_call_async(bus, slot, m, callback, userdata, usec);
}

// Closes without flushing, so messages that must still go out need sd_bus_flush first.
sd_bus* sd_bus_close_unref(sd_bus* bus) { return fns.sd_bus_close_unref(bus); }

int sd_bus_emit_properties_changed(sd_bus* bus, const char* path, const char* interface, const char* name, ...) {
  // NULL-terminated names, handed on as a list.
  std::vector<char*> names;
  va_list ap;
  va_start(ap, name);
  // The first name is a parameter of its own and the rest are variable arguments, so the loop
  // starts at name and then walks the list. The arguments "A", "B", NULL become the array A, B,
  // nullptr.
  for (const char* n = name; n; n = va_arg(ap, const char*)) names.push_back(const_cast<char*>(n));
  va_end(ap);
  // The library gets no length, so the array must carry its own end mark.
  names.push_back(nullptr);
  return fns.sd_bus_emit_properties_changed_strv(bus, path, interface, names.data());
}

int sd_bus_emit_signal(sd_bus* bus, const char* path, const char* interface, const char* member, const char* types,
                       ...) {
  va_list ap;
  va_start(ap, types);
  // C has no way to pass "..." on to another variadic function, so the arguments travel as a
  // va_list. The other variadic forwarders that take a type string do the same.
  int r = fns.sd_bus_emit_signalv(bus, path, interface, member, types, ap);
  va_end(ap);
  return r;
}

void sd_bus_error_free(sd_bus_error* e) { fns.sd_bus_error_free(e); }

int sd_bus_error_is_set(const sd_bus_error* e) { return fns.sd_bus_error_is_set(e); }

int sd_bus_error_set(sd_bus_error* e, const char* name, const char* message) {
  return fns.sd_bus_error_set(e, name, message);
}

int sd_bus_error_setf(sd_bus_error* e, const char* name, const char* format, ...) {
  // Formatted here: sd_bus_error_setfv is missing from older libraries.
  char message[512];
  va_list ap;
  va_start(ap, format);
  // A longer text is cut to 511 characters and the terminating zero.
  vsnprintf(message, sizeof message, format, ap);
  va_end(ap);
  // The library copies the text, so the local buffer may go when this returns.
  return fns.sd_bus_error_set(e, name, message);
}

int sd_bus_flush(sd_bus* bus) { return fns.sd_bus_flush(bus); }

// The result is a poll() event mask, meant for the descriptor from sd_bus_get_fd.
int sd_bus_get_events(sd_bus* bus) { return fns.sd_bus_get_events(bus); }

int sd_bus_get_fd(sd_bus* bus) { return fns.sd_bus_get_fd(bus); }

// The time is absolute, on the monotonic clock, whereas sd_bus_wait takes a duration; one cannot
// be passed for the other unconverted.
int sd_bus_get_timeout(sd_bus* bus, uint64_t* timeout_usec) { return fns.sd_bus_get_timeout(bus, timeout_usec); }

int sd_bus_is_open(sd_bus* bus) { return fns.sd_bus_is_open(bus); }

// Stricter than sd_bus_is_open, which is already true while the connection is still being set up.
int sd_bus_is_ready(sd_bus* bus) { return fns.sd_bus_is_ready(bus); }

int sd_bus_message_append(sd_bus_message* m, const char* types, ...) {
  va_list ap;
  va_start(ap, types);
  // The compiler does not check the arguments against types, so each caller must match them
  // exactly. An array takes its count first, as in "as", 2 and then two strings.
  int r = fns.sd_bus_message_appendv(m, types, ap);
  va_end(ap);
  return r;
}

// size counts bytes, not elements, and must be a multiple of the element's size.
int sd_bus_message_append_array(sd_bus_message* m, char type, const void* ptr, size_t size) {
  return fns.sd_bus_message_append_array(m, type, ptr, size);
}

int sd_bus_message_close_container(sd_bus_message* m) { return fns.sd_bus_message_close_container(m); }

int sd_bus_message_enter_container(sd_bus_message* m, char type, const char* contents) {
  return fns.sd_bus_message_enter_container(m, type, contents);
}

int sd_bus_message_exit_container(sd_bus_message* m) { return fns.sd_bus_message_exit_container(m); }

// The error belongs to the message and is valid only as long as it.
const sd_bus_error* sd_bus_message_get_error(sd_bus_message* m) { return fns.sd_bus_message_get_error(m); }

// Also owned by the message; a caller that needs the name for longer must copy it.
const char* sd_bus_message_get_sender(sd_bus_message* m) { return fns.sd_bus_message_get_sender(m); }

// With complete set this is the signature of the whole message, otherwise that of the container
// being read.
const char* sd_bus_message_get_signature(sd_bus_message* m, int complete) {
  return fns.sd_bus_message_get_signature(m, complete);
}

int sd_bus_message_is_method_call(sd_bus_message* m, const char* interface, const char* member) {
  return fns.sd_bus_message_is_method_call(m, interface, member);
}

int sd_bus_message_is_method_error(sd_bus_message* m, const char* name) {
  return fns.sd_bus_message_is_method_error(m, name);
}

int sd_bus_message_new_method_call(sd_bus* bus, sd_bus_message** m, const char* destination, const char* path,
                                   const char* interface, const char* member) {
  return fns.sd_bus_message_new_method_call(bus, m, destination, path, interface, member);
}

int sd_bus_message_new_method_return(sd_bus_message* call, sd_bus_message** m) {
  return fns.sd_bus_message_new_method_return(call, m);
}

int sd_bus_message_open_container(sd_bus_message* m, char type, const char* contents) {
  return fns.sd_bus_message_open_container(m, type, contents);
}

int sd_bus_message_read(sd_bus_message* m, const char* types, ...) {
  va_list ap;
  va_start(ap, types);
  // The variable arguments are addresses to fill in. Strings read this way point into the message
  // and end with it.
  int r = fns.sd_bus_message_readv(m, types, ap);
  va_end(ap);
  return r;
}

// Hands out a pointer into the message and no copy, so the data must be used before the message is
// released.
int sd_bus_message_read_array(sd_bus_message* m, char type, const void** ptr, size_t* size) {
  return fns.sd_bus_message_read_array(m, type, ptr, size);
}

int sd_bus_message_read_basic(sd_bus_message* m, char type, void* p) {
  return fns.sd_bus_message_read_basic(m, type, p);
}

int sd_bus_message_skip(sd_bus_message* m, const char* types) { return fns.sd_bus_message_skip(m, types); }

sd_bus_message* sd_bus_message_unref(sd_bus_message* m) { return fns.sd_bus_message_unref(m); }

int sd_bus_new(sd_bus** ret) { return fns.sd_bus_new(ret); }

// Handles at most one step per call, so callers repeat it while the result is positive.
int sd_bus_process(sd_bus* bus, sd_bus_message** r) { return fns.sd_bus_process(bus, r); }

int sd_bus_reply_method_errorf(sd_bus_message* call, const char* name, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  // The library does the formatting here, so unlike in sd_bus_error_setf there is no fixed buffer
  // to cut the text.
  int r = fns.sd_bus_reply_method_errorfv(call, name, format, ap);
  va_end(ap);
  return r;
}

int sd_bus_reply_method_return(sd_bus_message* call, const char* types, ...) {
  va_list ap;
  va_start(ap, types);
  int r = fns.sd_bus_reply_method_returnv(call, types, ap);
  va_end(ap);
  return r;
}

int sd_bus_send(sd_bus* bus, sd_bus_message* m, uint64_t* cookie) { return fns.sd_bus_send(bus, m, cookie); }

// This and the other connection settings below take effect only before sd_bus_start, which refuses
// a bus that is already started.
int sd_bus_set_address(sd_bus* bus, const char* address) { return fns.sd_bus_set_address(bus, address); }

int sd_bus_set_bus_client(sd_bus* bus, int b) { return fns.sd_bus_set_bus_client(bus, b); }

int sd_bus_set_fd(sd_bus* bus, int input_fd, int output_fd) { return fns.sd_bus_set_fd(bus, input_fd, output_fd); }

int sd_bus_negotiate_fds(sd_bus* bus, int b) { return fns.sd_bus_negotiate_fds(bus, b); }

// Returns the former userdata. It lets a handler's object be replaced without registering again.
void* sd_bus_slot_set_userdata(sd_bus_slot* slot, void* userdata) {
  return fns.sd_bus_slot_set_userdata(slot, userdata);
}

// Dropping the last reference to a slot cancels what it stands for, such as a match or a pending
// call.
sd_bus_slot* sd_bus_slot_unref(sd_bus_slot* slot) { return fns.sd_bus_slot_unref(slot); }

int sd_bus_start(sd_bus* bus) { return fns.sd_bus_start(bus); }

// Only waits for activity; the messages themselves are handled by sd_bus_process.
int sd_bus_wait(sd_bus* bus, uint64_t timeout_usec) { return fns.sd_bus_wait(bus, timeout_usec); }

}  // extern "C"
