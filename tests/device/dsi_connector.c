/* The emulated device's panel on a DSI connector.
 *
 * QEMU's display devices show their one output to the kernel as a
 * "Virtual" connector, so the X server would call it Virtual-1; the device's panel
 * is on a DSI connector (DSI-1), and that name is how every program of ours
 * and the display setup script find the panel. Preloaded into the emulated
 * device's X server only, this reports a virtual connector as a DSI one;
 * modes, EDID, rotation and everything else are the kernel's own. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <stdint.h>

/* The start of libdrm's drmModeConnector, and the kernel's connector types. */
struct connector_head {
    uint32_t connector_id;
    uint32_t encoder_id;
    uint32_t connector_type;
};
enum { connector_virtual = 15, connector_dsi = 16 };

typedef void *get_connector(int fd, uint32_t id);

static void *as_dsi(void *connector) {
    struct connector_head *head = connector;
    if (head != NULL && head->connector_type == connector_virtual) head->connector_type = connector_dsi;
    return connector;
}

void *drmModeGetConnector(int fd, uint32_t id) {
    static get_connector *real;
    if (real == NULL) real = (get_connector *)dlsym(RTLD_NEXT, "drmModeGetConnector");
    return real == NULL ? NULL : as_dsi(real(fd, id));
}

void *drmModeGetConnectorCurrent(int fd, uint32_t id) {
    static get_connector *real;
    if (real == NULL) real = (get_connector *)dlsym(RTLD_NEXT, "drmModeGetConnectorCurrent");
    return real == NULL ? NULL : as_dsi(real(fd, id));
}
