// The tray icon on the session bus: StatusNotifierItem, dbusmenu and desktop notifications.
#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "common/error.h"
#include "common/fd.h"
#include "tray/icon.h"
#include "tray/model.h"
#include "tray/session.h"

namespace mossgrove {

// The session bus address, or an unsupported error.
result<std::string> sessionBusAddress();

// "&", "<" and ">" as entities, in one pass.
std::string escapeMarkup(std::string_view body);

using propValue = std::variant<std::string, bool>;
using propMap = std::vector<std::pair<std::string, propValue>>;
// The dbusmenu properties of one item.
propMap itemProperties(const menuItem& it);

// The tray: one bus thread owns the connection; everything that touches
// sd-bus runs there, and the session's calls post closures to it.
class sniTray : public tray {
 public:
  // openTray: decodes the icon, connects, finds the watcher, publishes the
  // objects, takes the bus name, registers, and starts the bus thread.
  static result<std::unique_ptr<sniTray>> open(const std::string& title, const view& initial, eventQueue& events);
  ~sniTray() override;

  void close() override;
  void notify(const std::string& title, const std::string& body) override;
  void update(const view& v) override;

  const std::string& service() const { return service_; }
  // How long a new watcher owner settles before we register with it.
  std::chrono::milliseconds settleDelay{200};

 private:
  sniTray() = default;
  result<> start();
  result<> exportObjects();
  result<> registerSync();
  void registerAsync();
  void loop();
  void post(std::function<void()> f);
  void after(std::chrono::milliseconds d, std::function<void()> f);
  void emit(trayEvent e) { events_->trySend(std::move(e)); }
  void lost();
  void sendNotify(const std::string& summary, const std::string& body);
  // Settles the markup question and sends the notifications that waited for it.
  void markupAnswered(bool yes);

  // Entry properties for the menu; the caller holds mu_.
  std::optional<propMap> properties(itemID id) const;

  static int onObject(sd_bus_message* m, void* self, sd_bus_error* e);
  static int onFilter(sd_bus_message* m, void* self, sd_bus_error* e);
  static int getItemProperty(sd_bus*, const char*, const char*, const char* prop, sd_bus_message* reply, void* self,
                             sd_bus_error*);
  static int getMenuProperty(sd_bus*, const char*, const char*, const char* prop, sd_bus_message* reply, void* self,
                             sd_bus_error*);
  static int onActivate(sd_bus_message* m, void* self, sd_bus_error* e);
  static int onIgnored(sd_bus_message* m, void* self, sd_bus_error* e);
  static int onGetLayout(sd_bus_message* m, void* self, sd_bus_error* e);
  static int onGetGroupProperties(sd_bus_message* m, void* self, sd_bus_error* e);
  static int onGetProperty(sd_bus_message* m, void* self, sd_bus_error* e);
  static int onEvent(sd_bus_message* m, void* self, sd_bus_error* e);
  static int onEventGroup(sd_bus_message* m, void* self, sd_bus_error* e);
  static int onAboutToShow(sd_bus_message* m, void* self, sd_bus_error* e);
  static int onAboutToShowGroup(sd_bus_message* m, void* self, sd_bus_error* e);

  sd_bus* bus_ = nullptr;
  std::vector<sd_bus_slot*> slots_;
  std::string watcher_, itemIface_, service_, title_, itemDoc_;
  pixmap pixmap_;
  notifyImage image_;
  eventQueue* events_ = nullptr;

  std::mutex mu_;  // guards view_, revision_, notices_
  view view_;
  uint32_t revision_ = 1;
  std::map<uint32_t, bool> notices_;

  // Bus thread only.
  std::string toolTip_;
  enum class markupState { unknown, asking, yes, no } markup_ = markupState::unknown;
  std::vector<std::pair<std::string, std::string>> waiting_;  // notifications waiting for the markup answer
  std::string notifier_;  // unique name of the server that answered Notify
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::function<void()>>> timers_;

  std::atomic<bool> closing_{false};
  uniqueFd wake_;
  std::mutex postMu_;
  std::vector<std::function<void()>> posted_;
  std::thread thread_;
};

}  // namespace mossgrove
