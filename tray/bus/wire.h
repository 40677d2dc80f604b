// Our own D-Bus connection: connecting and authenticating, sending, calls
// with time limits, signal subscriptions, exported objects and dispatch.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <optional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/cancel.h"
#include "common/clock.h"
#include "common/error.h"
#include "common/fd.h"
#include "tray/bus/message.h"

namespace mossgrove {

// The bus daemon's own name, path and interface.
inline constexpr const char* busDaemon = "org.freedesktop.DBus";
inline constexpr const char* busDaemonPath = "/org/freedesktop/DBus";

// How long we wait for any reply.
inline constexpr std::chrono::milliseconds callLimit{5000};

// The error an error reply stands for: its text, and the errno value its
// name maps to (EACCES for AccessDenied, EHOSTUNREACH for ServiceUnknown ...).
Error busReplyError(const busMessage& reply);

// What a wait ended by its cancel descriptor fails with (errnum ECANCELED).

class busWire;

// Something published at a path: it answers every call made to it.
class busObject {
 public:
  virtual ~busObject() = default;
  virtual void onCall(busWire& wire, const busMessage& call) = 0;
};

// Which signals a subscription takes; empty fields match anything.
struct busMatch {
  std::string sender, path, iface, member, arg0;
  // The rule the bus is given.
  std::string rule() const;
  bool matches(const busMessage& m) const;
};

class busWire {
 public:
  using clock = steadyClock;
  using replyFn = std::function<void(const busMessage& reply)>;
  using signalFn = std::function<void(const busMessage& signal)>;

  // Connects to address, authenticates and says Hello, all before deadline.
  // The calls in along go out together once Hello is answered (filtering
  // proxies take nothing before that), and their replies (error replies
  // too) come back in replies, in order.
  // Every wait ends at once when cancelFd (the caught signals, or -1) is
  // readable: canceledError(). The same descriptor cancels later waits.
  static result<std::unique_ptr<busWire>> connect(std::string_view address, clock::time_point deadline,
                                                  int cancelFd = -1, std::span<const busMessage> along = {},
                                                  std::vector<busMessage>* replies = nullptr);
  // A connection over a socket already authenticated (tests, fuzzing).
  static std::unique_ptr<busWire> adopt(uniqueFd fd) { return std::unique_ptr<busWire>(new busWire(std::move(fd), -1)); }
  busWire(const busWire&) = delete;
  busWire& operator=(const busWire&) = delete;
  // What is queued goes out if the socket takes it now; nothing waits.
  ~busWire();

  const std::string& uniqueName() const { return unique_; }

  // Queues m (a serial of ours is given to it); it goes out as soon as the
  // socket takes it.
  void send(const busMessage& m);
  // Sends answer (replyTo or errorTo call) unless call wants no reply.
  void reply(const busMessage& call, const busMessage& answer);
  // Sends m and calls fn once, with the reply or the error reply made up
  // here when limit passes first. fn is dropped unrun with the wire.
  void call(busMessage m, replyFn fn, std::chrono::milliseconds limit = callLimit);
  // Sends m and waits for its reply, within callLimit; an error reply is an
  // error. What arrives meanwhile waits for the next dispatch.
  result<busMessage> callAndWait(const busMessage& m);

  // Subscribes fn to the signals match takes (and asks the bus for them)
  // until the returned handle is gone.
  class subscription {
   public:
    subscription() = default;
    subscription(busWire* w, uint64_t id) : wire_(w), id_(id) {}
    subscription(subscription&& o) noexcept : wire_(std::exchange(o.wire_, nullptr)), id_(o.id_) {}
    subscription& operator=(subscription&& o) noexcept;
    ~subscription();

   private:
    busWire* wire_ = nullptr;
    uint64_t id_ = 0;
  };
  subscription subscribe(busMatch match, signalFn fn);

  // Publishes obj at path until the handle is gone (or another takes it).
  class publication {
   public:
    publication() = default;
    publication(busWire* w, std::string path) : wire_(w), path_(std::move(path)) {}
    publication(publication&& o) noexcept : wire_(std::exchange(o.wire_, nullptr)), path_(std::move(o.path_)) {}
    publication& operator=(publication&& o) noexcept;
    ~publication();

   private:
    busWire* wire_ = nullptr;
    std::string path_;
  };
  publication publish(std::string path, busObject* obj);

  pollfd pollEntry() const;
  // When the earliest call runs out of time; now while messages wait.
  clock::time_point wakeAt() const;
  // Reads and handles everything that has arrived and runs the calls whose
  // time is up; fails once the connection is gone or the bus sent what no
  // bus would (a malformed message ends the connection).
  result<> dispatch();

 private:
  busWire(uniqueFd fd, int cancelFd) : fd_(std::move(fd)), cancelFd_(cancelFd) {}
  // Waits for the replies to the calls with these serials, in their order.
  result<std::vector<busMessage>> waitReplies(std::vector<uint32_t> serials, clock::time_point deadline);
  // Queues m without writing it yet; its serial.
  uint32_t queue(const busMessage& m);
  // Waits until the socket is ready for events, the deadline passes or the
  // wait is canceled.
  result<> waitFor(short events, clock::time_point deadline);
  // Writes what the socket takes now.
  void flush();
  // Reads what there is, a chunk at a time; whether more may wait.
  bool readSome();
  // The next whole message read, if any; fails on one no bus would send.
  result<bool> nextMessage(busMessage& m);
  void handle(const busMessage& m);
  void handleCall(const busMessage& m);
  void expireCalls();

  uniqueFd fd_;
  int cancelFd_;
  std::string unique_;
  std::vector<uint8_t> in_, out_;
  size_t inAt_ = 0, outAt_ = 0;
  uint32_t serial_ = 0;
  std::optional<Error> broken_;
  // Bounds on what peers make the connection hold. A message longer than
  // maxIncoming (far more than anything the tray is sent) is skipped as it
  // is read; replies owed to one peer and not yet taken by the bus are kept
  // up to maxOwed bytes, and all that waits to go out up to maxQueued
  // (past them replies are dropped, as a bus drops what a slow reader does
  // not take); buffers grown past keptCapacity by a burst are given back.
  static constexpr size_t maxIncoming = size_t{1} << 20, maxOwed = size_t{1} << 20, maxQueued = size_t{16} << 20,
                          keptCapacity = size_t{1} << 20;
  size_t skipIn_ = 0;  // of a message too long to keep, what is still to come
  // Bytes queued and sent since the start, and the replies between them.
  uint64_t queuedTotal_ = 0, sentTotal_ = 0;
  struct owedReply {
    uint64_t end;
    std::string peer;
    size_t bytes;
  };
  std::deque<owedReply> owed_;
  std::map<std::string, size_t> owedTo_;
  // Peers told of once, until what they are owed has gone; at most this many.
  static constexpr size_t maxDroppedNoted = 64;
  std::set<std::string> droppedFor_;
  // Appends bytes to what goes out; false (and nothing queued) past maxQueued.
  bool enqueue(const std::vector<uint8_t>& bytes);
  // Arrived during callAndWait, for the loop; at most maxWaiting.
  static constexpr size_t maxWaiting = 256;
  std::deque<busMessage> waiting_;
  struct pending {
    clock::time_point deadline;
    replyFn fn;
  };
  std::map<uint32_t, pending> pending_;
  struct subscriber {
    busMatch match;
    signalFn fn;
  };
  std::map<uint64_t, subscriber> subscribers_;
  uint64_t nextSubscriber_ = 1;
  std::map<std::string, busObject*, std::less<>> objects_;
};

}  // namespace mossgrove
