#!/usr/bin/python3
"""A StatusNotifierWatcher with its own host on the session bus, as a desktop panel runs one.

Driven line by line from standard input; every command is answered with one JSON line on
standard output (the first line, {"ready": true}, says the watcher owns its bus name):

  item          waits for an item to register; its bus name, object path and properties
  layout        the item's menu through com.canonical.dbusmenu GetLayout
  click LABEL   sends the dbusmenu "clicked" event to the menu entry labelled LABEL
  gone          waits until the item's bus name has no owner any more

With --dump it waits for an item, prints its properties and menu layout as text, and ends.
"""
import json
import sys

import gi

gi.require_version('Gio', '2.0')
gi.require_version('GLib', '2.0')
from gi.repository import Gio, GLib  # noqa: E402

WATCHER_NAME = 'org.kde.StatusNotifierWatcher'
WATCHER_PATH = '/StatusNotifierWatcher'
ITEM_INTERFACE = 'org.kde.StatusNotifierItem'
MENU_INTERFACE = 'com.canonical.dbusmenu'
WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg name="service" type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg name="service" type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


def plain(value):
    """A D-Bus value unpacked into what JSON can hold."""
    if isinstance(value, GLib.Variant):
        value = value.unpack()
    if isinstance(value, dict):
        return {key: plain(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(item) for item in value]
    return value


class Host:
    def __init__(self, bus):
        self.bus = bus
        self.items = []  # (bus name, object path) in registration order
        self.waiting = []  # commands waiting for a registration

    # --- the watcher's side ---

    def on_method(self, connection, sender, path, interface, method, params, invocation):
        if method == 'RegisterStatusNotifierItem':
            service = params.unpack()[0]
            # Items register with their object path (then the sender is the bus name) or a name.
            if service.startswith('/'):
                item = (sender, service)
            else:
                item = (service, '/StatusNotifierItem')
            self.items.append(item)
            invocation.return_value(None)
            connection.emit_signal(None, WATCHER_PATH, WATCHER_NAME, 'StatusNotifierItemRegistered',
                                   GLib.Variant('(s)', (item[0] + item[1],)))
            waiting, self.waiting = self.waiting, []
            for answer in waiting:
                answer()
        elif method == 'RegisterStatusNotifierHost':
            invocation.return_value(None)
        else:
            invocation.return_dbus_error('org.freedesktop.DBus.Error.UnknownMethod', method)

    def on_property(self, connection, sender, path, interface, name):
        if name == 'RegisteredStatusNotifierItems':
            return GLib.Variant('as', [bus + item_path for bus, item_path in self.items])
        if name == 'IsStatusNotifierHostRegistered':
            return GLib.Variant('b', True)
        if name == 'ProtocolVersion':
            return GLib.Variant('i', 0)
        return None

    def own_name(self):
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
        self.bus.register_object(WATCHER_PATH, info.interfaces[0], self.on_method,
                                 self.on_property, None)
        reply = self.call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                          'RequestName', GLib.Variant('(su)', (WATCHER_NAME, 4)))
        if reply[0] != 1:
            raise RuntimeError(f'{WATCHER_NAME} is already owned')

    # --- the host's side ---

    def call(self, name, path, interface, method, params=None):
        reply = self.bus.call_sync(name, path, interface, method, params, None,
                                   Gio.DBusCallFlags.NONE, 10000, None)
        return reply.unpack() if reply is not None else None

    def item(self):
        name, path = self.items[-1]
        properties = self.call(name, path, 'org.freedesktop.DBus.Properties', 'GetAll',
                               GLib.Variant('(s)', (ITEM_INTERFACE,)))[0]
        return {'name': name, 'path': path, 'properties': plain(properties)}

    def layout(self):
        name, path = self.items[-1]
        menu = self.item()['properties']['Menu']
        revision, (root_id, root_properties, children) = self.call(
            name, menu, MENU_INTERFACE, 'GetLayout', GLib.Variant('(iias)', (0, -1, [])))
        entries = []
        for child in children:
            entry_id, properties, _ = plain(child)
            entries.append({'id': entry_id, 'properties': properties})
        return {'revision': revision, 'root': {'id': root_id, 'properties': plain(root_properties)},
                'entries': entries}

    def click(self, label):
        name, path = self.items[-1]
        menu = self.item()['properties']['Menu']
        for entry in self.layout()['entries']:
            if entry['properties'].get('label') == label:
                self.call(name, menu, MENU_INTERFACE, 'Event',
                          GLib.Variant('(isvu)', (entry['id'], 'clicked', GLib.Variant('i', 0), 0)))
                return {'clicked': entry['id']}
        return {'error': f'no entry labelled {label}'}

    def has_owner(self, name):
        return self.call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                         'NameHasOwner', GLib.Variant('(s)', (name,)))[0]


def layout_text(item, layout):
    properties = item['properties']
    lines = [f"item {item['name']} {item['path']}"]
    for key in sorted(properties):
        lines.append(f'  {key} = {properties[key]!r}')
    lines.append(f"menu {properties.get('Menu')} (com.canonical.dbusmenu GetLayout 0 -1, "
                 f"revision {layout['revision']})")
    lines.append(f"  root {layout['root']['id']} {layout['root']['properties']!r}")
    for entry in layout['entries']:
        lines.append(f"  entry {entry['id']} {entry['properties']!r}")
    return '\n'.join(lines) + '\n'


def answer(value):
    sys.stdout.write(json.dumps(value) + '\n')
    sys.stdout.flush()


def run_commands(host, loop):
    def when_registered(reply):
        if host.items:
            reply()
        else:
            host.waiting.append(reply)

    def wait_gone():
        name = host.items[-1][0]

        def poll():
            if host.has_owner(name):
                return True
            answer({'gone': name})
            return False

        if poll():
            GLib.timeout_add(100, poll)

    def on_line(channel, condition):
        if condition & (GLib.IO_HUP | GLib.IO_ERR):
            loop.quit()
            return False
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        command, _, argument = line.strip().partition(' ')
        try:
            if command == 'item':
                when_registered(lambda: answer(host.item()))
            elif command == 'layout':
                answer(host.layout())
            elif command == 'click':
                answer(host.click(argument))
            elif command == 'gone':
                wait_gone()
            else:
                answer({'error': f'unknown command {command}'})
        except GLib.Error as error:
            answer({'error': error.message})
        return True

    channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR,
                      on_line)


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    host = Host(bus)
    host.own_name()
    loop = GLib.MainLoop()
    if '--dump' in sys.argv[1:]:
        def dump():
            sys.stdout.write(layout_text(host.item(), host.layout()))
            loop.quit()
        host.waiting.append(dump)
    else:
        run_commands(host, loop)
        answer({'ready': True})
    loop.run()


if __name__ == '__main__':
    main()
