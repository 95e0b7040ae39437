#!/usr/bin/python3
"""The image maker's change to Xfce's stock panel configuration: the
rotation lock's button on the first panel, just before its clock.

    panel_with_button.py /etc/xdg/xfce4/panel/default.xml
"""
import re
import sys

path = sys.argv[1]
text = open(path).read()
clock = re.search(r'<property name="plugin-(\d+)" type="string" value="clock"/>', text).group(1)
text = text.replace(f'<value type="int" value="{clock}"/>',
                    f'<value type="int" value="30"/>\n        <value type="int" value="{clock}"/>', 1)
text = text.replace('<property name="plugins" type="empty">',
                    '<property name="plugins" type="empty">\n    '
                    '<property name="plugin-30" type="string" value="kma-rotation-lock"/>', 1)
open(path, "w").write(text)
