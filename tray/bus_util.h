// Small owning wrappers and the one place sd-bus failures become errors.
#pragma once

#include <systemd/sd-bus.h>

#include "common/error.h"

namespace mossgrove {

// Converts an sd-bus failure once, here: the bus error's message when there
// is one, else the errno text.
inline Error busError(int r, const sd_bus_error* e) {
  if (e && sd_bus_error_is_set(e)) return Error(e->message ? e->message : e->name, errorKind::failed, -r);
  return errnoError(-r);
}

struct busErrorGuard {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  ~busErrorGuard() { sd_bus_error_free(&e); }
};

struct messageRef {
  sd_bus_message* m = nullptr;
  ~messageRef() { sd_bus_message_unref(m); }
};

}  // namespace mossgrove
