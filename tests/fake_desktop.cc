// A fake desktop on a private session bus for the tray's tests: a
// StatusNotifierWatcher and a notification server that print what they are
// asked, one line each, and take commands on standard input.
//   fake_desktop [--watcher PREFIX|none] [--notifications markup|plain|nocaps|silent|none] [--replace yes]
// With --replace the watcher name is taken over from its owner (and may be
// taken over in turn). "nocaps" answers GetCapabilities with an error;
// "silent" never answers Notify.
// Lines out: "ready", "register SERVICE", "capabilities", "notify APP|REPLACES|ICON|SUMMARY|BODY|ACTIONS|HINT|TIMEOUT ID".
// Commands in: "token ID TOKEN", "invoke ID KEY", "close ID", "silent", "answer", "quit".
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Gives both the bus name and the interface name, so "org.kde" becomes
// org.kde.StatusNotifierWatcher; "none" leaves the watcher out.
std::string watcherPrefix = "org.kde";
// The handlers read this on each call, so a command on standard input changes the answers while
// running.
std::string notifications = "markup";
bool replace = false;
uint32_t nextID = 1;

// Writes straight to the descriptor, past stdio's buffer, so a test waiting on the pipe sees the
// line at once.
void say(const std::string& line) {
  std::string l = line + "\n";
  (void)!write(1, l.data(), l.size());
}

int onRegister(sd_bus_message* m, void*, sd_bus_error*) {
  const char* service;
  if (sd_bus_message_read(m, "s", &service) < 0) return -EINVAL;
  say(std::string("register ") + service);
  return sd_bus_reply_method_return(m, "");
}

// Every mode but "nocaps" and "markup" offers just "body", "silent" included.
int onCapabilities(sd_bus_message* m, void*, sd_bus_error*) {
  say("capabilities");
  if (notifications == "nocaps") return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_NOT_SUPPORTED, "no capabilities");
  if (notifications == "markup") return sd_bus_reply_method_return(m, "as", 2, "body", "body-markup");
  return sd_bus_reply_method_return(m, "as", 1, "body");
}

// The message is read through a cursor, so the fields must be taken in the order of the signature
// susssasa{sv}i, each container entered and left in turn.
int onNotify(sd_bus_message* m, void*, sd_bus_error*) {
  const char *app, *icon, *summary, *body;
  uint32_t replaces;
  if (sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body) < 0) return -EINVAL;
  std::string actions;
  sd_bus_message_enter_container(m, 'a', "s");
  const char* a;
  while (sd_bus_message_read(m, "s", &a) > 0) actions += std::string(actions.empty() ? "" : ",") + a;
  sd_bus_message_exit_container(m);
  std::string hint;
  sd_bus_message_enter_container(m, 'a', "{sv}");
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key;
    sd_bus_message_read(m, "s", &key);
    int32_t w, h, stride, bits, channels;
    // sd-bus stores a D-Bus boolean through an int pointer; a bool would be too small.
    int alpha;
    const void* data;
    size_t size = 0;
    // Each hint is read as raw image data: width, height, row stride, alpha, bits, channels and
    // pixels. Only the pixel count is printed, so a 2x2 RGBA image shows as KEY=2,2,8,true,8,4,16.
    sd_bus_message_enter_container(m, 'v', "(iiibiiay)");
    sd_bus_message_enter_container(m, 'r', "iiibiiay");
    sd_bus_message_read(m, "iiibii", &w, &h, &stride, &alpha, &bits, &channels);
    sd_bus_message_read_array(m, 'y', &data, &size);
    // Leaves the struct, the variant and the dict entry, innermost first, so that the loop can
    // enter the next entry.
    sd_bus_message_exit_container(m);
    sd_bus_message_exit_container(m);
    sd_bus_message_exit_container(m);
    std::ostringstream o;
    o << key << "=" << w << "," << h << "," << stride << "," << (alpha ? "true" : "false") << "," << bits << ","
      << channels << "," << size;
    hint += o.str();
  }
  sd_bus_message_exit_container(m);
  int32_t timeout;
  sd_bus_message_read(m, "i", &timeout);
  // A fresh id every time, even when the caller asks to replace an earlier notification; the line
  // printed shows both numbers.
  uint32_t id = nextID++;
  std::ostringstream o;
  o << "notify " << app << "|" << replaces << "|" << icon << "|" << summary << "|" << body << "|" << actions << "|"
    << hint << "|" << timeout << " " << id;
  say(o.str());
  // Handled but without a reply, so the caller is left waiting. The id was already printed, and
  // commands can still name it.
  if (notifications == "silent") return 1;  // never answered
  return sd_bus_reply_method_return(m, "u", id);
}

const sd_bus_vtable watcherVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", onRegister, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

const sd_bus_vtable notifyVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetCapabilities", "", "as", onCapabilities, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", onNotify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

}  // namespace

int main(int argc, char** argv) {
  // Options come in pairs; a last one without its value is ignored, as is an unknown pair.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--watcher") == 0) watcherPrefix = argv[i + 1];
    if (std::strcmp(argv[i], "--notifications") == 0) notifications = argv[i + 1];
    if (std::strcmp(argv[i], "--replace") == 0) replace = std::strcmp(argv[i + 1], "yes") == 0;
  }
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) {
    std::fprintf(stderr, "fake_desktop: no bus\n");
    return 1;
  }
  if (watcherPrefix != "none") {
    std::string name = watcherPrefix + ".StatusNotifierWatcher";
    // The object goes up before the name is requested, so a client that reacts to the name finds
    // the methods in place.
    sd_bus_add_object_vtable(bus, nullptr, "/StatusNotifierWatcher", name.c_str(), watcherVtable, nullptr);
    // With no flags the request fails if the name is already owned, and the program exits with 1.
    uint64_t flags = replace ? SD_BUS_NAME_ALLOW_REPLACEMENT | SD_BUS_NAME_REPLACE_EXISTING : 0;
    if (sd_bus_request_name(bus, name.c_str(), flags) < 0) return 1;
  }
  if (notifications != "none") {
    sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                             notifyVtable, nullptr);
    if (sd_bus_request_name(bus, "org.freedesktop.Notifications", 0) < 0) return 1;
  }
  say("ready");
  std::string pending;
  for (;;) {
    // Drains everything first: messages sd-bus has already read into its queue would not wake the
    // poll below.
    while (sd_bus_process(bus, nullptr) > 0) {
    }
    pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0}, {0, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) return 1;
    // Only the bus woke us, so go back to processing it.
    if (!fds[1].revents) continue;
    char buf[256];
    ssize_t n = read(0, buf, sizeof buf);
    if (n <= 0) break;
    // A read may end in the middle of a command; the rest waits here for its newline.
    pending.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::istringstream cmd(pending.substr(0, nl));
      pending.erase(0, nl + 1);
      std::string verb, key;
      uint32_t id = 0;
      // "token 3 abc" gives id 3 and key "abc". A lone verb leaves id 0 and the key empty, and a
      // key ends at the first space.
      cmd >> verb >> id >> key;
      if (verb == "token") {
        sd_bus_emit_signal(bus, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActivationToken",
                           "us", id, key.c_str());
      } else if (verb == "invoke") {
        sd_bus_emit_signal(bus, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked",
                           "us", id, key.c_str());
      } else if (verb == "close") {
        // Reason 2 in the notification specification means dismissed by the user.
        sd_bus_emit_signal(bus, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                           "NotificationClosed", "uu", id, 2u);
      } else if (verb == "silent" || verb == "answer") {
        // "answer" goes to "plain" whatever the starting mode was, so body-markup is no longer
        // offered afterwards.
        notifications = verb == "silent" ? "silent" : "plain";
      } else if (verb == "quit") {
        sd_bus_flush_close_unref(bus);
        return 0;
      }
      // Flushed before "done" is printed, so a test that reads the line knows the signal has left.
      // An unknown verb gets its "done" too, while "quit" returns without one.
      sd_bus_flush(bus);
      say("done " + verb);
    }
  }
  sd_bus_flush_close_unref(bus);
  return 0;
}
