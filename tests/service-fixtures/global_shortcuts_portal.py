'''python3-dbusmock template: the desktop portal's GlobalShortcuts interface, as its published XML has it.

Parameters:
  version (u)     the interface's version; ConfigureShortcuts exists from 2 on
  registry (b)    whether org.freedesktop.host.portal.Registry is offered
  assigned (s)    "id=trigger;id=trigger": what the desktop assigns instead of the preferred trigger

The test drives it through org.orlavine.FakePortal: Press/Release emit Activated/Deactivated for the
session, Reassign emits ShortcutsChanged, Events lists the portal calls in order.
'''

import json
import time

import dbus
import dbus.service
from dbusmock import mockobject
from gi.repository import GLib

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.GlobalShortcuts'
SYSTEM_BUS = False

REQUEST_IFACE = 'org.freedesktop.portal.Request'
SESSION_IFACE = 'org.freedesktop.portal.Session'
REGISTRY_IFACE = 'org.freedesktop.host.portal.Registry'
TEST_IFACE = 'org.orlavine.FakePortal'


def load(mock, parameters):
    version = int(parameters.get('version', 1))
    mock.AddProperties(MAIN_IFACE, {'version': dbus.UInt32(version)})
    mock.fake_events = []
    mock.fake_session = None
    mock.fake_bound = []
    mock.fake_assigned = dict(
        pair.split('=', 1) for pair in str(parameters.get('assigned', '')).split(';') if pair)
    if parameters.get('registry', False):
        mock.AddMethod(REGISTRY_IFACE, 'Register', 'sa{sv}', '',
                       'self.fake_events.append("Register " + args[0])')
    if version >= 2:
        mock.AddMethod(MAIN_IFACE, 'ConfigureShortcuts', 'osa{sv}', '',
                       'self.fake_events.append("ConfigureShortcuts " + args[0])')


def _sender_path(sender):
    return sender[1:].replace('.', '_')


def _respond(mock, sender, options, results):
    path = '/org/freedesktop/portal/desktop/request/%s/%s' % (_sender_path(sender), options['handle_token'])
    mock.AddObject(path, REQUEST_IFACE, {}, [('Close', '', '', '')])
    # The reply with the handle goes out first; the response follows on a later turn of the loop.
    def emit():
        mockobject.objects[path].EmitSignal(REQUEST_IFACE, 'Response', 'ua{sv}',
                                            [dbus.UInt32(0), dbus.Dictionary(results, signature='sv')])
        return False

    GLib.timeout_add(20, emit)
    return dbus.ObjectPath(path)


def _shortcut_list(mock):
    return dbus.Array([
        dbus.Struct((shortcut['id'], dbus.Dictionary({
            'description': shortcut['description'],
            'trigger_description': mock.fake_assigned.get(shortcut['id'], shortcut['preferred_trigger']),
        }, signature='sv')), signature='sa{sv}') for shortcut in mock.fake_bound], signature='(sa{sv})')


@dbus.service.method(MAIN_IFACE, in_signature='a{sv}', out_signature='o', sender_keyword='sender')
def CreateSession(self, options, sender=None):
    self.fake_events.append('CreateSession')
    session = '/org/freedesktop/portal/desktop/session/%s/%s' % (_sender_path(sender),
                                                                   options['session_handle_token'])
    self.AddObject(session, SESSION_IFACE, {}, [('Close', '', '', '')])
    self.fake_session = session
    return _respond(self, sender, options, {'session_handle': dbus.String(session)})


@dbus.service.method(MAIN_IFACE, in_signature='oa(sa{sv})sa{sv}', out_signature='o', sender_keyword='sender')
def BindShortcuts(self, session, shortcuts, parent_window, options, sender=None):
    self.fake_events.append('BindShortcuts')
    self.fake_bound = [{'id': str(id), 'description': str(properties.get('description', '')),
                        'preferred_trigger': str(properties.get('preferred_trigger', ''))}
                       for id, properties in shortcuts]
    return _respond(self, sender, options, {'shortcuts': _shortcut_list(self)})


@dbus.service.method(MAIN_IFACE, in_signature='oa{sv}', out_signature='o', sender_keyword='sender')
def ListShortcuts(self, session, options, sender=None):
    self.fake_events.append('ListShortcuts')
    return _respond(self, sender, options, {'shortcuts': _shortcut_list(self)})


def _emit(mock, name, shortcut_id):
    timestamp = dbus.UInt64(int(time.time() * 1000))
    mock.EmitSignal(MAIN_IFACE, name, 'osta{sv}',
                    [dbus.ObjectPath(mock.fake_session), shortcut_id, timestamp, dbus.Dictionary({}, signature='sv')])


@dbus.service.method(TEST_IFACE, in_signature='s', out_signature='')
def Press(self, shortcut_id):
    _emit(self, 'Activated', shortcut_id)


@dbus.service.method(TEST_IFACE, in_signature='s', out_signature='')
def Release(self, shortcut_id):
    _emit(self, 'Deactivated', shortcut_id)


@dbus.service.method(TEST_IFACE, in_signature='ss', out_signature='')
def Reassign(self, shortcut_id, trigger):
    self.fake_assigned[shortcut_id] = trigger
    self.EmitSignal(MAIN_IFACE, 'ShortcutsChanged', 'oa(sa{sv})',
                    [dbus.ObjectPath(self.fake_session), _shortcut_list(self)])


@dbus.service.method(TEST_IFACE, in_signature='', out_signature='s')
def Events(self):
    return json.dumps(self.fake_events)


@dbus.service.method(TEST_IFACE, in_signature='', out_signature='s')
def Bound(self):
    return json.dumps(self.fake_bound)
