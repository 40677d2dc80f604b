// The fixed introspection documents of the tray's two objects.
#include "tray/bus/introspect.h"

#include "common/error.h"

namespace mossgrove {

namespace {

// Builds the introspection XML that describes the tray's objects to bus clients. The menu and item
// documents are joined from three pieces: the doctype, a body that opens the node element, and the
// standard interfaces, which close it. The menu's interface name is fixed, so its document is
// built once and shared, while the item's name is filled in on each call. nodeDocument opens and
// closes a node of its own, to list child objects. The members are literal text, not derived from
// the tables that answer calls, so a change to a table must be repeated here.
const char doctype[] =
    "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
    "\"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n";

// Ends with the closing node tag, so it must be the last piece, after a body that left its node
// open. These are the calls busInterfaceObject::onCall answers for its objects. Set is listed as
// part of the standard interface, though onCall answers it with a read-only error.
const char standardIfaces[] =
    "\t<interface name=\"org.freedesktop.DBus.Properties\">\n"
    "\t\t<method name=\"Get\">\n"
    "\t\t\t<arg name=\"interface\" type=\"s\" direction=\"in\"/>\n"
    "\t\t\t<arg name=\"property\" type=\"s\" direction=\"in\"/>\n"
    "\t\t\t<arg name=\"value\" type=\"v\" direction=\"out\"/>\n"
    "\t\t</method>\n"
    "\t\t<method name=\"GetAll\">\n"
    "\t\t\t<arg name=\"interface\" type=\"s\" direction=\"in\"/>\n"
    "\t\t\t<arg name=\"properties\" type=\"a{sv}\" direction=\"out\"/>\n"
    "\t\t</method>\n"
    "\t\t<method name=\"Set\">\n"
    "\t\t\t<arg name=\"interface\" type=\"s\" direction=\"in\"/>\n"
    "\t\t\t<arg name=\"property\" type=\"s\" direction=\"in\"/>\n"
    "\t\t\t<arg name=\"value\" type=\"v\" direction=\"in\"/>\n"
    "\t\t</method>\n"
    "\t\t<signal name=\"PropertiesChanged\">\n"
    "\t\t\t<arg name=\"interface\" type=\"s\"/>\n"
    "\t\t\t<arg name=\"changed_properties\" type=\"a{sv}\"/>\n"
    "\t\t\t<arg name=\"invalidated_properties\" type=\"as\"/>\n"
    "\t\t</signal>\n"
    "\t</interface>\n"
    "\t<interface name=\"org.freedesktop.DBus.Introspectable\">\n"
    "\t\t<method name=\"Introspect\">\n"
    "\t\t\t<arg name=\"xml_data\" type=\"s\" direction=\"out\"/>\n"
    "\t\t</method>\n"
    "\t</interface>\n"
    "</node>\n";

// This is a format string for strf: its one %s takes the interface name, and a literal percent
// sign added to the text would have to be doubled. The in arguments, read in order, must spell the
// signature in the method's table row. Scroll, for example, takes an i and then an s, so its row
// needs "is"; with anything else there, a client that builds its call from this document gets
// InvalidArgs. The node is left open for standardIfaces.
const char itemTemplate[] =
    "<node>\n"
    "\t<interface name=\"%s\">\n"
    "\t\t<property name=\"Category\" type=\"s\" access=\"read\"/>\n"
    "\t\t<property name=\"Id\" type=\"s\" access=\"read\"/>\n"
    "\t\t<property name=\"Title\" type=\"s\" access=\"read\"/>\n"
    "\t\t<property name=\"Status\" type=\"s\" access=\"read\"/>\n"
    "\t\t<property name=\"WindowId\" type=\"i\" access=\"read\"/>\n"
    "\t\t<property name=\"IconName\" type=\"s\" access=\"read\"/>\n"
    "\t\t<property name=\"IconPixmap\" type=\"a(iiay)\" access=\"read\"/>\n"
    "\t\t<property name=\"OverlayIconName\" type=\"s\" access=\"read\"/>\n"
    "\t\t<property name=\"OverlayIconPixmap\" type=\"a(iiay)\" access=\"read\"/>\n"
    "\t\t<property name=\"AttentionIconName\" type=\"s\" access=\"read\"/>\n"
    "\t\t<property name=\"AttentionIconPixmap\" type=\"a(iiay)\" access=\"read\"/>\n"
    "\t\t<property name=\"AttentionMovieName\" type=\"s\" access=\"read\"/>\n"
    "\t\t<property name=\"ToolTip\" type=\"(sa(iiay)ss)\" access=\"read\"/>\n"
    "\t\t<property name=\"ItemIsMenu\" type=\"b\" access=\"read\"/>\n"
    "\t\t<property name=\"Menu\" type=\"o\" access=\"read\"/>\n"
    "\t\t<method name=\"ContextMenu\">\n"
    "\t\t\t<arg name=\"x\" type=\"i\" direction=\"in\"/>\n"
    "\t\t\t<arg name=\"y\" type=\"i\" direction=\"in\"/>\n"
    "\t\t</method>\n"
    "\t\t<method name=\"Activate\">\n"
    "\t\t\t<arg name=\"x\" type=\"i\" direction=\"in\"/>\n"
    "\t\t\t<arg name=\"y\" type=\"i\" direction=\"in\"/>\n"
    "\t\t</method>\n"
    "\t\t<method name=\"SecondaryActivate\">\n"
    "\t\t\t<arg name=\"x\" type=\"i\" direction=\"in\"/>\n"
    "\t\t\t<arg name=\"y\" type=\"i\" direction=\"in\"/>\n"
    "\t\t</method>\n"
    "\t\t<method name=\"Scroll\">\n"
    "\t\t\t<arg name=\"delta\" type=\"i\" direction=\"in\"/>\n"
    "\t\t\t<arg name=\"orientation\" type=\"s\" direction=\"in\"/>\n"
    "\t\t</method>\n"
    "\t\t<method name=\"ProvideXdgActivationToken\">\n"
    "\t\t\t<arg name=\"token\" type=\"s\" direction=\"in\"/>\n"
    "\t\t</method>\n"
    "\t\t<signal name=\"NewTitle\"/>\n"
    "\t\t<signal name=\"NewIcon\"/>\n"
    "\t\t<signal name=\"NewAttentionIcon\"/>\n"
    "\t\t<signal name=\"NewOverlayIcon\"/>\n"
    "\t\t<signal name=\"NewToolTip\"/>\n"
    "\t\t<signal name=\"NewStatus\">\n"
    "\t\t\t<arg name=\"status\" type=\"s\"/>\n"
    "\t\t</signal>\n"
    "\t</interface>\n";

// Joined as it stands, without strf, so a percent sign here would need no doubling. As with the
// item, the order of the arguments is the signature: GetLayout takes i, i and as, which makes
// "iias", and answers u and (ia{sv}av), which makes "u(ia{sv}av)". This body leaves its node open
// too.
const char menuDocBody[] =
    "<node>\n"
    "\t<interface name=\"com.canonical.dbusmenu\">\n"
    "\t\t<property name=\"Version\" type=\"u\" access=\"read\"/>\n"
    "\t\t<property name=\"TextDirection\" type=\"s\" access=\"read\"/>\n"
    "\t\t<property name=\"Status\" type=\"s\" access=\"read\"/>\n"
    "\t\t<property name=\"IconThemePath\" type=\"as\" access=\"read\"/>\n"
    "\t\t<method name=\"GetLayout\">\n"
    "\t\t\t<arg name=\"parentId\" type=\"i\" direction=\"in\"/>\n"
    "\t\t\t<arg name=\"recursionDepth\" type=\"i\" direction=\"in\"/>\n"
    "\t\t\t<arg name=\"propertyNames\" type=\"as\" direction=\"in\"/>\n"
    "\t\t\t<arg name=\"revision\" type=\"u\" direction=\"out\"/>\n"
    "\t\t\t<arg name=\"layout\" type=\"(ia{sv}av)\" direction=\"out\"/>\n"
    "\t\t</method>\n"
    "\t\t<method name=\"GetGroupProperties\">\n"
    "\t\t\t<arg name=\"ids\" type=\"ai\" direction=\"in\"/>\n"
    "\t\t\t<arg name=\"propertyNames\" type=\"as\" direction=\"in\"/>\n"
    "\t\t\t<arg name=\"properties\" type=\"a(ia{sv})\" direction=\"out\"/>\n"
    "\t\t</method>\n"
    "\t\t<method name=\"GetProperty\">\n"
    "\t\t\t<arg name=\"id\" type=\"i\" direction=\"in\"/>\n"
    "\t\t\t<arg name=\"name\" type=\"s\" direction=\"in\"/>\n"
    "\t\t\t<arg name=\"value\" type=\"v\" direction=\"out\"/>\n"
    "\t\t</method>\n"
    "\t\t<method name=\"Event\">\n"
    "\t\t\t<arg name=\"id\" type=\"i\" direction=\"in\"/>\n"
    "\t\t\t<arg name=\"eventId\" type=\"s\" direction=\"in\"/>\n"
    "\t\t\t<arg name=\"data\" type=\"v\" direction=\"in\"/>\n"
    "\t\t\t<arg name=\"timestamp\" type=\"u\" direction=\"in\"/>\n"
    "\t\t</method>\n"
    "\t\t<method name=\"EventGroup\">\n"
    "\t\t\t<arg name=\"events\" type=\"a(isvu)\" direction=\"in\"/>\n"
    "\t\t\t<arg name=\"idErrors\" type=\"ai\" direction=\"out\"/>\n"
    "\t\t</method>\n"
    "\t\t<method name=\"AboutToShow\">\n"
    "\t\t\t<arg name=\"id\" type=\"i\" direction=\"in\"/>\n"
    "\t\t\t<arg name=\"needUpdate\" type=\"b\" direction=\"out\"/>\n"
    "\t\t</method>\n"
    "\t\t<method name=\"AboutToShowGroup\">\n"
    "\t\t\t<arg name=\"ids\" type=\"ai\" direction=\"in\"/>\n"
    "\t\t\t<arg name=\"updatesNeeded\" type=\"ai\" direction=\"out\"/>\n"
    "\t\t\t<arg name=\"idErrors\" type=\"ai\" direction=\"out\"/>\n"
    "\t\t</method>\n"
    "\t\t<signal name=\"ItemsPropertiesUpdated\">\n"
    "\t\t\t<arg name=\"updatedProps\" type=\"a(ia{sv})\"/>\n"
    "\t\t\t<arg name=\"removedProps\" type=\"a(ias)\"/>\n"
    "\t\t</signal>\n"
    "\t\t<signal name=\"LayoutUpdated\">\n"
    "\t\t\t<arg name=\"revision\" type=\"u\"/>\n"
    "\t\t\t<arg name=\"parent\" type=\"i\"/>\n"
    "\t\t</signal>\n"
    "\t\t<signal name=\"ItemActivationRequested\">\n"
    "\t\t\t<arg name=\"id\" type=\"i\"/>\n"
    "\t\t\t<arg name=\"timestamp\" type=\"u\"/>\n"
    "\t\t</signal>\n"
    "\t</interface>\n";

}  // namespace

// The reference stays valid after the call, because the string lives in a static that is built on
// the first call and never changed.
const std::string& menuDocument() {
  // The doctype must precede the root element. Making it a std::string first is what lets + join
  // the rest, as two character arrays can't be added.
  static const std::string doc = std::string(doctype) + menuDocBody + standardIfaces;
  return doc;
}

// Describes a path that has objects below it. The names are put into the XML as given, without
// escaping, so they must hold no quotes, ampersands or angle brackets; valid D-Bus path elements,
// made of letters, digits and underscores, meet that. Order and duplicates are kept, and an empty
// list gives a node with just the two interfaces.
std::string nodeDocument(const std::vector<std::string>& children) {
  // standardIfaces can't be used here: it would close the node before the children are added, and
  // it would announce Properties, which this document doesn't offer.
  std::string doc = std::string(doctype) +
                    "<node>\n"
                    "\t<interface name=\"org.freedesktop.DBus.Introspectable\">\n"
                    "\t\t<method name=\"Introspect\">\n"
                    "\t\t\t<arg name=\"xml_data\" type=\"s\" direction=\"out\"/>\n"
                    "\t\t</method>\n"
                    "\t</interface>\n"
                    "\t<interface name=\"org.freedesktop.DBus.Peer\">\n"
                    "\t\t<method name=\"Ping\"/>\n"
                    "\t\t<method name=\"GetMachineId\">\n"
                    "\t\t\t<arg name=\"machine_uuid\" type=\"s\" direction=\"out\"/>\n"
                    "\t\t</method>\n"
                    "\t</interface>\n";
  // A child named "a" becomes one empty node element with the name "a". Its own interfaces are not
  // described here, so a client has to introspect the child to learn them.
  for (const std::string& c : children) doc += "\t<node name=\"" + c + "\"/>\n";
  return doc + "</node>\n";
}

// Returns a new string on each call, so a caller that keeps the document must ask again when the
// item's interface changes, as when busConnection moves from org.kde to org.freedesktop.
std::string itemDocument(const std::string& iface) {
  // The template alone passes through strf; the pieces around it are joined unformatted. The
  // interface name also goes in unescaped.
  return std::string(doctype) + strf(itemTemplate, iface.c_str()) + standardIfaces;
}

}  // namespace mossgrove
