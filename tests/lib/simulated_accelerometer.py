#!/usr/bin/python3
"""A simulated accelerometer for the real sensor service: an IIO device in
a umockdev testbed, as the service's own tests simulate one, lying as the
panel lies (normal). Prints the testbed's folder (the service reads it with
UMOCKDEV_DIR and libumockdev-preload), then reads raw x, y, z from standard
input, a line at a time, as the kernel shows them, and answers "set" once
the device shows them.
"""
import sys

import gi

gi.require_version('UMockdev', '1.0')
from gi.repository import UMockdev  # noqa: E402

bed = UMockdev.Testbed.new()
device = bed.add_device('iio', 'iio:device0', None,
                        ['in_accel_x_raw', '0', 'in_accel_y_raw', '-256', 'in_accel_z_raw', '0',
                         'in_accel_scale', '0.038307', 'name', 'accel'],
                        ['NAME', '"IIO Accelerometer"', 'IIO_SENSOR_PROXY_TYPE', 'iio-poll-accel'])
print(bed.get_root_dir(), flush=True)
for line in sys.stdin:
    for axis, value in zip('xyz', line.split()):
        bed.set_attribute(device, 'in_accel_%s_raw' % axis, value)
    print('set', flush=True)
