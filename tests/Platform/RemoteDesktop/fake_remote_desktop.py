'''python-dbusmock template: the desktop portal's RemoteDesktop interface (keyboard only) and its Clipboard,
following org.freedesktop.portal.RemoteDesktop.xml, Request.xml and Session.xml.

Parameters: version (u, default 2), clipboard (b: also offer org.freedesktop.portal.Clipboard),
consent (s: "grant", "deny" or "never", what the user answers when asked).
Test controls on org.orlavine.FakePortal: Dialogs() counts the times the user was asked, Revoke()
forgets every restore token, CloseSessions() closes the sessions as the desktop would, SetConsent(s);
for the clipboard, Paste(s) asks our session's selection for a type as a target would and
Transfer(u) gives what came, CopyElsewhere(s, s) plays another client taking the clipboard.
The keysyms sent are in the mock's call log (GetMethodCalls("NotifyKeyboardKeysym")).
'''

import os
import threading
import uuid

import dbus
from gi.repository import GLib

from dbusmock import get_object

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.RemoteDesktop'
SYSTEM_BUS = False

CLIPBOARD_IFACE = 'org.freedesktop.portal.Clipboard'
REQUEST_IFACE = 'org.freedesktop.portal.Request'
SESSION_IFACE = 'org.freedesktop.portal.Session'
CONTROL_IFACE = 'org.orlavine.FakePortal'
KEYBOARD = 1

state = {}


def load(mock, parameters):
    state.update(version=int(parameters.get('version', 2)), consent=str(parameters.get('consent', 'grant')),
                 clipboard=bool(parameters.get('clipboard', False)), tokens=set(), dialogs=0, sessions={},
                 serial=0, transfers={}, elsewhere={})
    mock.AddProperties(MAIN_IFACE, {'version': dbus.UInt32(state['version']),
                                    'AvailableDeviceTypes': dbus.UInt32(KEYBOARD | 2)})
    if state['clipboard']:
        mock.AddProperties(CLIPBOARD_IFACE, {'version': dbus.UInt32(1)})


def sender_part(sender):
    return sender[1:].replace('.', '_')


def request_path(sender, token):
    return f'/org/freedesktop/portal/desktop/request/{sender_part(sender)}/{token}'


def respond(sender, token, response, results):
    path = request_path(sender, token)

    def emit():
        get_object(MAIN_OBJ).AddObject(path, REQUEST_IFACE, {}, [])
        get_object(path).EmitSignal(REQUEST_IFACE, 'Response', 'ua{sv}', [dbus.UInt32(response), results])
        get_object(MAIN_OBJ).RemoveObject(path)
        return False

    GLib.idle_add(emit)
    return dbus.ObjectPath(path)


def session_of(sender, handle):
    session = state['sessions'].get(str(handle))
    if session is None or session['sender'] != sender:
        raise dbus.exceptions.DBusException('no such session', name='org.freedesktop.portal.Error.NotFound')
    return session


@dbus.service.method(MAIN_IFACE, in_signature='a{sv}', out_signature='o', sender_keyword='sender')
def CreateSession(self, options, sender):
    handle = f'/org/freedesktop/portal/desktop/session/{sender_part(sender)}/{options["session_handle_token"]}'
    state['sessions'][handle] = {'sender': sender, 'devices': 0, 'restore': None, 'persist': 0,
                                 'started': False, 'clipboard': False}
    self.AddObject(handle, SESSION_IFACE, {}, [])
    get_object(handle).AddMethod(SESSION_IFACE, 'Close', '', '', '')
    return respond(sender, options['handle_token'], 0, {'session_handle': handle})


@dbus.service.method(MAIN_IFACE, in_signature='oa{sv}', out_signature='o', sender_keyword='sender')
def SelectDevices(self, handle, options, sender):
    session = session_of(sender, handle)
    if state['version'] < 2 and ('persist_mode' in options or 'restore_token' in options):
        raise dbus.exceptions.DBusException('options of version 2 on version 1',
                                            name='org.freedesktop.portal.Error.InvalidArgument')
    session['devices'] = int(options.get('types', 0))
    session['offer'] = []
    session['persist'] = int(options.get('persist_mode', 0))
    session['restore'] = str(options['restore_token']) if 'restore_token' in options else None
    return respond(sender, options['handle_token'], 0, {})


@dbus.service.method(MAIN_IFACE, in_signature='osa{sv}', out_signature='o', sender_keyword='sender')
def Start(self, handle, parent_window, options, sender):
    session = session_of(sender, handle)
    token = session['restore']
    if token is not None and token in state['tokens']:
        state['tokens'].discard(token)
    else:
        state['dialogs'] += 1
        if state['consent'] == 'never':
            return dbus.ObjectPath(request_path(sender, options['handle_token']))
        if state['consent'] != 'grant':
            return respond(sender, options['handle_token'], 1, {})
    session['started'] = True
    results = {'devices': dbus.UInt32(session['devices'] & KEYBOARD)}
    if state['version'] >= 2 and session['persist']:
        issued = uuid.uuid4().hex
        state['tokens'].add(issued)
        results['restore_token'] = issued
    if session['clipboard']:
        results['clipboard_enabled'] = True
    return respond(sender, options['handle_token'], 0, results)


@dbus.service.method(MAIN_IFACE, in_signature='oa{sv}iu', out_signature='', sender_keyword='sender')
def NotifyKeyboardKeysym(self, handle, options, keysym, key_state, sender):
    if not session_of(sender, handle)['started']:
        raise dbus.exceptions.DBusException('session not started', name='org.freedesktop.portal.Error.Failed')


@dbus.service.method(CLIPBOARD_IFACE, in_signature='oa{sv}', out_signature='', sender_keyword='sender')
def RequestClipboard(self, handle, options, sender):
    session = session_of(sender, handle)
    if session['started']:
        raise dbus.exceptions.DBusException('clipboard asked after Start', name='org.freedesktop.portal.Error.Failed')
    session['clipboard'] = True


def clipboard_session():
    for handle, session in state['sessions'].items():
        if session['clipboard'] and session['started']:
            return handle, session
    raise dbus.exceptions.DBusException('no session with the clipboard', name='org.freedesktop.portal.Error.Failed')


@dbus.service.method(CLIPBOARD_IFACE, in_signature='oa{sv}', out_signature='', sender_keyword='sender')
def SetSelection(self, handle, options, sender):
    session_of(sender, handle)['offer'] = [str(t) for t in options.get('mime_types', [])]
    state['elsewhere'] = {}


@dbus.service.method(CLIPBOARD_IFACE, in_signature='ou', out_signature='h', sender_keyword='sender')
def SelectionWrite(self, handle, serial, sender):
    session_of(sender, handle)
    transfer = state['transfers'][int(serial)]
    readable, writable = os.pipe()

    def drain():
        with os.fdopen(readable, 'rb') as stream:
            transfer['data'] = stream.read()

    threading.Thread(target=drain, daemon=True).start()
    fd = dbus.types.UnixFd(writable)
    os.close(writable)
    return fd


@dbus.service.method(CLIPBOARD_IFACE, in_signature='oub', out_signature='', sender_keyword='sender')
def SelectionWriteDone(self, handle, serial, success, sender):
    session_of(sender, handle)
    state['transfers'][int(serial)]['done'] = bool(success)


@dbus.service.method(CLIPBOARD_IFACE, in_signature='os', out_signature='h', sender_keyword='sender')
def SelectionRead(self, handle, mime_type, sender):
    session_of(sender, handle)
    if str(mime_type) not in state['elsewhere']:
        raise dbus.exceptions.DBusException('type not offered', name='org.freedesktop.portal.Error.Failed')
    readable, writable = os.pipe()
    os.write(writable, state['elsewhere'][str(mime_type)])
    os.close(writable)
    fd = dbus.types.UnixFd(readable)
    os.close(readable)
    return fd


@dbus.service.method(CONTROL_IFACE, in_signature='s', out_signature='u')
def Paste(self, mime_type):
    handle, session = clipboard_session()
    state['serial'] += 1
    serial = state['serial']
    state['transfers'][serial] = {'done': None, 'data': b''}
    self.EmitSignal(CLIPBOARD_IFACE, 'SelectionTransfer', 'osu',
                    [dbus.ObjectPath(handle), mime_type, dbus.UInt32(serial)])
    return dbus.UInt32(serial)


@dbus.service.method(CONTROL_IFACE, in_signature='u', out_signature='bbay')
def Transfer(self, serial):
    transfer = state['transfers'][int(serial)]
    return (transfer['done'] is not None, bool(transfer['done']), dbus.ByteArray(transfer['data']))


@dbus.service.method(CONTROL_IFACE, in_signature='', out_signature='as')
def Offer(self):
    return clipboard_session()[1]['offer']


@dbus.service.method(CONTROL_IFACE, in_signature='ss', out_signature='')
def CopyElsewhere(self, mime_type, text):
    handle, _ = clipboard_session()
    state['elsewhere'] = {str(mime_type): str(text).encode()}
    self.EmitSignal(CLIPBOARD_IFACE, 'SelectionOwnerChanged', 'oa{sv}',
                    [dbus.ObjectPath(handle), {'mime_types': dbus.Array([mime_type], signature='s'),
                                               'session_is_owner': False}])


@dbus.service.method(CONTROL_IFACE, in_signature='', out_signature='u')
def Dialogs(self):
    return dbus.UInt32(state['dialogs'])


@dbus.service.method(CONTROL_IFACE, in_signature='', out_signature='')
def Revoke(self):
    state['tokens'].clear()


@dbus.service.method(CONTROL_IFACE, in_signature='s', out_signature='')
def SetConsent(self, consent):
    state['consent'] = str(consent)


@dbus.service.method(CONTROL_IFACE, in_signature='', out_signature='')
def CloseSessions(self):
    for handle in list(state['sessions']):
        get_object(handle).EmitSignal(SESSION_IFACE, 'Closed', 'a{sv}', [{}])
        self.RemoveObject(handle)
    state['sessions'].clear()
