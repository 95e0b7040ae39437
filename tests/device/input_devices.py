#!/usr/bin/python3
"""The device's own input devices, made in the kernel with uinput: the
panel's touch screen (multitouch, direct: libinput and the X server take
it as a touch screen; its name, like many a controller's, does not say
"touch") and the three touch buttons (a key device, as the kernel's
gpio-keys driver shows them).

Reads requests from standard input, one per line, and answers "done" on
standard output once the events are written:

    touch X Y     a tap at the panel's pixel X, Y (the panel's own
                  coordinates: 720x1280, upright)
    key NAME      the key KEY_NAME pressed and released (MENU is sent as
                  KEY_COMPOSE, the key X calls Menu)

Prints "ready" once both devices exist.
"""
import sys
import time

from evdev import AbsInfo, UInput, ecodes

WIDTH, HEIGHT = 720, 1280
# About 5 pixels a millimetre, as the device's panel has.
RESOLUTION = 5
TOUCH_NAME = "fts_ts"
KEYS_NAME = "gpio-keys"
KEYS = {"MENU": ecodes.KEY_COMPOSE, "HOMEPAGE": ecodes.KEY_HOMEPAGE, "BACK": ecodes.KEY_BACK}


def touch_screen():
    x = AbsInfo(value=0, min=0, max=WIDTH - 1, fuzz=0, flat=0, resolution=RESOLUTION)
    y = AbsInfo(value=0, min=0, max=HEIGHT - 1, fuzz=0, flat=0, resolution=RESOLUTION)
    capabilities = {
        ecodes.EV_KEY: [ecodes.BTN_TOUCH],
        ecodes.EV_ABS: [
            (ecodes.ABS_X, x),
            (ecodes.ABS_Y, y),
            (ecodes.ABS_MT_SLOT, AbsInfo(value=0, min=0, max=9, fuzz=0, flat=0, resolution=0)),
            (ecodes.ABS_MT_TRACKING_ID, AbsInfo(value=0, min=0, max=65535, fuzz=0, flat=0, resolution=0)),
            (ecodes.ABS_MT_POSITION_X, x),
            (ecodes.ABS_MT_POSITION_Y, y),
        ],
    }
    return UInput(capabilities, name=TOUCH_NAME, bustype=ecodes.BUS_I2C, vendor=0x2808, product=0x1001,
                  input_props=[ecodes.INPUT_PROP_DIRECT])


def key_device():
    return UInput({ecodes.EV_KEY: list(KEYS.values())}, name=KEYS_NAME, bustype=ecodes.BUS_HOST, vendor=1, product=1)


def tap(device, tracking, x, y):
    device.write(ecodes.EV_ABS, ecodes.ABS_MT_SLOT, 0)
    device.write(ecodes.EV_ABS, ecodes.ABS_MT_TRACKING_ID, tracking)
    device.write(ecodes.EV_ABS, ecodes.ABS_MT_POSITION_X, x)
    device.write(ecodes.EV_ABS, ecodes.ABS_MT_POSITION_Y, y)
    device.write(ecodes.EV_KEY, ecodes.BTN_TOUCH, 1)
    device.write(ecodes.EV_ABS, ecodes.ABS_X, x)
    device.write(ecodes.EV_ABS, ecodes.ABS_Y, y)
    device.syn()
    time.sleep(0.08)
    device.write(ecodes.EV_ABS, ecodes.ABS_MT_TRACKING_ID, -1)
    device.write(ecodes.EV_KEY, ecodes.BTN_TOUCH, 0)
    device.syn()


def press(device, code):
    device.write(ecodes.EV_KEY, code, 1)
    device.syn()
    time.sleep(0.08)
    device.write(ecodes.EV_KEY, code, 0)
    device.syn()


def main():
    screen = touch_screen()
    keys = key_device()
    print("ready", flush=True)
    tracking = 0
    for line in sys.stdin:
        words = line.split()
        if len(words) == 3 and words[0] == "touch":
            x, y = int(words[1]), int(words[2])
            if not (0 <= x < WIDTH and 0 <= y < HEIGHT):
                print("error: %d,%d is not on the panel" % (x, y), flush=True)
                continue
            tracking += 1
            tap(screen, tracking, x, y)
        elif len(words) == 2 and words[0] == "key" and words[1] in KEYS:
            press(keys, KEYS[words[1]])
        else:
            print("error: %r" % line.strip(), flush=True)
            continue
        print("done", flush=True)
    screen.close()
    keys.close()
    return 0


sys.exit(main())
