#!/usr/bin/python3
"""A dbusmock template service that takes its bus name only once its devices
are in place, as a real service does when it starts (plain dbusmock takes the
name first and is configured afterwards). Usable from a D-Bus service file:
it connects to the bus that started it, else to DBUS_SYSTEM_BUS_ADDRESS.

  ready_mock.py upower          UPower with an AC adaptor and a charging battery at 80 %
  ready_mock.py networkmanager  NetworkManager with a wired primary connection
"""
import ctypes
import os
import sys

import dbus
import dbus.bus
import dbus.mainloop.glib
import dbus.service
import dbusmock

NM_ACTIVE = 'org.freedesktop.NetworkManager.Connection.Active'
ETHERNET = '/org/freedesktop/NetworkManager/ActiveConnection/eth0'


def main():
    template = sys.argv[1]
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    address = os.environ.get('DBUS_STARTER_ADDRESS') or os.environ['DBUS_SYSTEM_BUS_ADDRESS']
    bus = dbus.bus.BusConnection(address)
    running = {True}
    bus.add_signal_receiver(running.pop, signal_name='Disconnected', path='/org/freedesktop/DBus/Local',
                            dbus_interface='org.freedesktop.DBus.Local')

    module = dbusmock.mockobject.load_module(template)
    # As dbusmock's own start does: an object manager without a main
    # interface of its own exports the object-manager one.
    is_object_manager = getattr(module, 'IS_OBJECT_MANAGER', False)
    interface = getattr(module, 'MAIN_IFACE', None) or dbusmock.mockobject.OBJECT_MANAGER_IFACE
    main_object = dbusmock.mockobject.DBusMockObject(bus, module.MAIN_OBJ, interface, {}, None, is_object_manager)
    dbusmock.mockobject.objects[module.MAIN_OBJ] = main_object
    main_object.AddTemplate(template, None)
    if template == 'upower':
        main_object.AddAC('line_power_AC', 'Mock AC')
        battery = main_object.AddChargingBattery('battery_BAT0', 'Mock Battery', 80.0, 3600)
        device = dbusmock.mockobject.objects[battery]
        device.AddProperty('org.freedesktop.UPower.Device', 'Capacity', dbus.Double(87.25))
        device.AddProperty('org.freedesktop.UPower.Device', 'CycleCount', dbus.Int32(42))
    elif template == 'networkmanager':
        main_object.AddObject(ETHERNET, NM_ACTIVE,
                              {'Type': '802-3-ethernet', 'Id': 'Wired connection 1',
                               'SpecificObject': dbus.ObjectPath('/')}, [])
        manager = dbusmock.mockobject.objects['/org/freedesktop/NetworkManager']
        manager.AddProperty('org.freedesktop.NetworkManager', 'PrimaryConnection', dbus.ObjectPath(ETHERNET))

    bus.request_name(module.BUS_NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    libglib = ctypes.cdll.LoadLibrary('libglib-2.0.so.0')
    while running:
        libglib.g_main_context_iteration(None, True)


if __name__ == '__main__':
    main()
