// D-Bus messages: the fixed header, the header fields and the body's check.
#include "tray/bus/message.h"

#include <bit>
#include <cstring>

namespace mossgrove {

namespace {

// Turns D-Bus messages into bytes and back. The builders fill a busMessage, its body is written
// through write, and busEncode puts the header in front; in the other direction busMessageSize
// tells from 16 bytes how long the message is, and busDecode checks the whole before handing it
// out. These numbers are the header field codes on the wire, and busDecode also uses them as
// indexes into its type table, so their values must not move.
enum field : uint8_t {
  fieldPath = 1,
  fieldInterface,
  fieldMember,
  fieldErrorName,
  fieldReplySerial,
  fieldDestination,
  fieldSender,
  fieldSignature,
  fieldUnixFds,
};

// Bodies are written in the machine's own order and copied unchanged by busEncode, so the mark in
// the header has to name that order.
constexpr uint8_t ourOrder = std::endian::native == std::endian::big ? 'B' : 'l';

// Reads one header number at a fixed offset: the body length at 4, the serial at 8, the field
// array's length at 12.
uint32_t at32(std::span<const uint8_t> d, size_t pos, bool big) {
  busReader r(d, big, pos);
  return r.u32();
}

}  // namespace

busMessage busMessage::call(std::string_view dest, std::string_view path, std::string_view iface,
                            std::string_view member) {
  busMessage m;
  m.kind = busKind::call;
  m.destination = dest;
  m.path = path;
  m.iface = iface;
  m.member = member;
  return m;
}

busMessage busMessage::signal(std::string_view path, std::string_view iface, std::string_view member) {
  busMessage m;
  m.kind = busKind::signal;
  m.path = path;
  m.iface = iface;
  m.member = member;
  return m;
}

// Needs a call that came in over the bus, as the serial and the sender are filled in by decoding.
// A call built here still has serial 0, and busEncode would leave the reply serial out.
busMessage busMessage::replyTo(const busMessage& call) {
  busMessage m;
  m.kind = busKind::reply;
  m.replySerial = call.serial;
  m.destination = call.sender;
  return m;
}

busMessage busMessage::errorTo(const busMessage& call, std::string_view name, std::string_view text) {
  busMessage m = replyTo(call);
  m.kind = busKind::error;
  m.errorName = name;
  m.write("s").str(text);
  return m;
}

std::string busMessage::errorText() const {
  // Only the first argument's type matters, so "su" gives its text too. A body dropped as
  // malformed has an empty signature and falls back to the error's name.
  if (signature.empty() || signature[0] != 's') return errorName;
  busReader r = read();
  return std::string(r.str());
}

result<size_t> busMessageSize(std::span<const uint8_t, 16> start) {
  if (start[0] != 'l' && start[0] != 'B') return failf("a message in no byte order");
  if (start[3] != 1) return failf("a message of protocol version %u", start[3]);
  const bool big = start[0] == 'B';
  // Both lengths are in the sender's byte order, which is why the first byte is checked before
  // they are read.
  const size_t body = at32(start, 4, big), fields = at32(start, 12, big);
  if (fields > busMaxArray) return failf("a message whose header fields are over 64 MiB");
  // The fields are padded to a multiple of 8 before the body starts. With 109 bytes of fields and
  // a body of 4, 16 + 109 = 125 rounds up to 128 and the size is 132.
  const size_t size = ((16 + fields + 7) & ~size_t{7}) + body;
  if (size > busMaxMessage) return failf("a message over 128 MiB");
  return size;
}

result<busMessage> busDecode(std::span<const uint8_t> whole) {
  if (whole.size() < 16) return failf("a message shorter than its header");
  auto size = busMessageSize(whole.first<16>());
  if (!size) return fail(size.error());
  // With the lengths known to add up to exactly these bytes, fieldsEnd and bodyAt below cannot lie
  // outside whole.
  if (*size != whole.size()) return failf("a message of the wrong length");
  busMessage m;
  m.bigEndian = whole[0] == 'B';
  const uint8_t kind = whole[1];
  if (kind < 1 || kind > 4) return failf("a message of unknown type %u", kind);
  m.kind = static_cast<busKind>(kind);
  m.flags = whole[2];
  m.serial = at32(whole, 8, m.bigEndian);
  if (m.serial == 0) return failf("a message without a serial");
  const size_t fieldsEnd = 16 + at32(whole, 12, m.bigEndian), bodyAt = (fieldsEnd + 7) & ~size_t{7};
  // The array's length sits at offset 12, so the check and the reader both start there. It runs
  // before any field is picked out.
  if (auto c = busCheckValues("a(yv)", whole.first(fieldsEnd), m.bigEndian, 12); !c) {
    return fail(wrap("header fields", c.error()));
  }
  for (size_t i = fieldsEnd; i < bodyAt; ++i) {
    if (whole[i]) return failf("padding that is not zero");
  }

  busReader r(whole.first(fieldsEnd), m.bigEndian, 12);
  uint32_t fds = 0;
  bool haveReplySerial = false;
  for (size_t end = r.openArray(8); r.more(end);) {
    r.openStruct();
    const uint8_t code = r.byte();
    const std::string_view t = r.sig();
    // Each known field has one type; unknown fields are skipped, as the
    // specification asks.
    static constexpr char types[] = {0, 'o', 's', 's', 's', 'u', 's', 's', 'g', 'u'};
    // Code 0 has no type in the table and is skipped like the codes past its end. A known code
    // must match: field 5, the reply serial, is refused unless it is a "u".
    if (code == 0 || code >= sizeof types) {
      r.skip(t);
      continue;
    }
    if (t.size() != 1 || t[0] != types[code]) return failf("header field %u of type \"%.*s\"", code, int(t.size()), t.data());
    switch (code) {
      case fieldPath: m.path = r.str(); break;
      case fieldInterface: m.iface = r.str(); break;
      case fieldMember: m.member = r.str(); break;
      case fieldErrorName: m.errorName = r.str(); break;
      case fieldReplySerial: m.replySerial = r.u32(); haveReplySerial = true; break;
      case fieldDestination: m.destination = r.str(); break;
      case fieldSender: m.sender = r.str(); break;
      case fieldSignature: m.signature = r.sig(); break;
      case fieldUnixFds: fds = r.u32(); break;
    }
  }
  if (!r.ok()) return failf("header fields past their end");
  if (fds > 0) return failf("a message with descriptors, which were not agreed");
  if (!m.iface.empty() && !busInterfaceValid(m.iface)) return failf("a bad interface name");
  if (!m.member.empty() && !busMemberValid(m.member)) return failf("a bad member name");
  if (!m.errorName.empty() && !busInterfaceValid(m.errorName)) return failf("a bad error name");
  if (!m.sender.empty() && !busNameValid(m.sender)) return failf("a bad sender name");
  if (!m.destination.empty() && !busNameValid(m.destination)) return failf("a bad destination name");
  // Empty names passed the checks above, so what each kind cannot do without is settled here. A
  // call may lack its interface, but a signal may not.
  switch (m.kind) {
    case busKind::call:
      if (m.path.empty() || m.member.empty()) return failf("a method call without its path or member");
      break;
    case busKind::signal:
      if (m.path.empty() || m.iface.empty() || m.member.empty()) return failf("a signal without its path, interface or member");
      break;
    case busKind::error:
      if (m.errorName.empty()) return failf("an error without its name");
      [[fallthrough]];
    case busKind::reply:
      if (!haveReplySerial || m.replySerial == 0) return failf("a reply without the serial it answers");
      break;
  }
  const auto body = whole.subspan(bodyAt);
  // A bad body does not fail the decoding, so the caller still has the serial and sender to
  // answer. Clearing the signature makes later signature checks see a message without arguments.
  if (!busCheckValues(m.signature, body, m.bigEndian)) {
    m.malformedBody = true;
    m.signature.clear();
    return m;
  }
  m.body.assign(body.begin(), body.end());
  return m;
}

// The serial comes from the argument, not from m.serial, and m.sender is not written.
std::vector<uint8_t> busEncode(const busMessage& m, uint32_t serial) {
  std::vector<uint8_t> out;
  out.reserve(128 + m.body.size());
  busWriter w(out);
  w.byte(ourOrder);
  w.byte(static_cast<uint8_t>(m.kind));
  w.byte(m.flags);
  w.byte(1);
  w.u32(static_cast<uint32_t>(m.body.size()));
  w.u32(serial);
  const size_t fields = w.openArray(8);
  // Leaves out empty fields, so callers need not say which ones a kind uses. A signature is
  // marshalled differently from a string, hence the branch on 'g'.
  const auto text = [&](field code, char type, const std::string& v) {
    if (v.empty()) return;
    w.openStruct();
    w.byte(code);
    const char t[] = {type, 0};
    w.sig(t);
    if (type == 'g') {
      w.sig(v);
    } else {
      w.str(v);
    }
  };
  text(fieldPath, 'o', m.path);
  text(fieldInterface, 's', m.iface);
  text(fieldMember, 's', m.member);
  text(fieldErrorName, 's', m.errorName);
  if (m.replySerial) {
    w.openStruct();
    w.byte(fieldReplySerial);
    w.sig("u");
    w.u32(m.replySerial);
  }
  text(fieldDestination, 's', m.destination);
  text(fieldSignature, 'g', m.signature);
  w.closeArray(fields);
  // Needed even for an empty body, as busMessageSize counts this padding. The body was aligned
  // from its own start, so it has to begin at a multiple of 8.
  w.align(8);
  out.insert(out.end(), m.body.begin(), m.body.end());
  return out;
}

}  // namespace mossgrove
