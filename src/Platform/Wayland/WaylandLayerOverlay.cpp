/*
 * Shows images on a wlr layer-shell surface in the overlay layer, placed by top and left margins
 * from a top-left anchor. show() builds a new surface when none exists or the size or position
 * changed. Until the first configure arrives, show() keeps only the newest image in m_waiting;
 * onConfigure acknowledges the configure and then attaches that image. Each frame is copied into
 * its own memfd-backed wl_buffer, kept in m_buffers until the compositor's release event frees it.
 * hide() and onClosed tear down only the surface, so the bound globals stay ready for the next
 * show().
 */
#include "Platform/Wayland/WaylandLayerOverlay.h"

#include "Platform/Wayland/WaylandConnection.h"

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <wlr-layer-shell-unstable-v1-client-protocol.h>

// One frame's pixels in memory shared with the compositor.
struct WaylandLayerOverlay::Buffer {
    // Lets onRelease, which receives only this record, remove it from its overlay's list.
    WaylandLayerOverlay* owner;
    wl_buffer* buffer;
};

std::unique_ptr<WaylandLayerOverlay> WaylandLayerOverlay::create(WaylandConnection& connection) {
    // All three globals are checked first so that none of the binds below returns nullptr.
    if (!connection.global("zwlr_layer_shell_v1") || !connection.global("wl_shm") ||
        !connection.global("wl_compositor"))
        return nullptr;
    // The versions given are ceilings; bind() settles on the lower of each and the compositor's.
    auto* compositor = static_cast<wl_compositor*>(connection.bind(&wl_compositor_interface, 4));
    auto* shm = static_cast<wl_shm*>(connection.bind(&wl_shm_interface, 1));
    auto* shell = static_cast<zwlr_layer_shell_v1*>(connection.bind(&zwlr_layer_shell_v1_interface, 3));
    return std::unique_ptr<WaylandLayerOverlay>(new WaylandLayerOverlay(connection, compositor, shm, shell));
}

WaylandLayerOverlay::WaylandLayerOverlay(WaylandConnection& connection, wl_compositor* compositor,
                                         wl_shm* shm, zwlr_layer_shell_v1* shell)
    : m_connection(connection), m_compositor(compositor), m_shm(shm), m_shell(shell) {}

WaylandLayerOverlay::~WaylandLayerOverlay() {
    destroySurface();
    for (Buffer* buffer : std::as_const(m_buffers)) {
        wl_buffer_destroy(buffer->buffer);
        delete buffer;
    }
    zwlr_layer_shell_v1_destroy(m_shell);
    wl_shm_destroy(m_shm);
    wl_compositor_destroy(m_compositor);
    m_connection.flush();
}

void WaylandLayerOverlay::show(const QImage& image, QPoint topLeft) {
    if (!m_connection.isConnected())
        return;
    // A change of size or position builds a fresh surface, which also resets m_configured and
    // drops any waiting image.
    if (!m_layer || image.size() != m_size || topLeft != m_topLeft) {
        destroySurface();
        map(image.size(), topLeft);
    }
    // A buffer may be attached only after the first configure has been acknowledged; until then
    // each new image replaces the waiting one, so only the newest is shown.
    if (!m_configured) {
        m_waiting = image;
        return;
    }
    attach(image);
}

void WaylandLayerOverlay::hide() {
    destroySurface();
    m_connection.flush();
}

void WaylandLayerOverlay::map(QSize size, QPoint topLeft) {
    static const zwlr_layer_surface_v1_listener listener = {
        .configure = &WaylandLayerOverlay::onConfigure,
        .closed = &WaylandLayerOverlay::onClosed,
    };
    m_size = size;
    m_topLeft = topLeft;
    m_surface = wl_compositor_create_surface(m_compositor);
    // An empty input region: every click goes to the window below.
    wl_region* none = wl_compositor_create_region(m_compositor);
    wl_surface_set_input_region(m_surface, none);
    wl_region_destroy(none);
    // A null output lets the compositor choose the output.
    m_layer = zwlr_layer_shell_v1_get_layer_surface(m_shell, m_surface, nullptr,
                                                    ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "orlavine-overlay");
    zwlr_layer_surface_v1_add_listener(m_layer, &listener, this);
    zwlr_layer_surface_v1_set_size(m_layer, quint32(size.width()), quint32(size.height()));
    zwlr_layer_surface_v1_set_anchor(m_layer,
                                     ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT);
    // Margins go top, right, bottom, left; with the top-left anchor, topLeft (40, 25) gives a top
    // margin of 25 and a left margin of 40.
    zwlr_layer_surface_v1_set_margin(m_layer, topLeft.y(), 0, 0, topLeft.x());
    // An exclusive zone of -1 asks not to be moved aside for other surfaces' reserved areas.
    zwlr_layer_surface_v1_set_exclusive_zone(m_layer, -1);
    zwlr_layer_surface_v1_set_keyboard_interactivity(m_layer,
                                                     ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
    // This first commit carries no buffer; it asks the compositor for the configure that
    // onConfigure waits on.
    wl_surface_commit(m_surface);
    m_connection.flush();
}

void WaylandLayerOverlay::attach(const QImage& image) {
    static const wl_buffer_listener listener = {.release = &WaylandLayerOverlay::onRelease};
    // Converted so that the bytes match the shm format declared below.
    const QImage pixels = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int stride = int(pixels.bytesPerLine());
    // Stride times height: a 200x100 image at 4 bytes per pixel gives 800 bytes per line and
    // 80,000 bytes in all.
    const size_t size = size_t(stride) * size_t(pixels.height());
    const int fd = memfd_create("orlavine-overlay", MFD_CLOEXEC);
    // Any failure before the buffer exists drops this frame, leaving the last attached one on
    // screen.
    if (fd < 0 || ::ftruncate(fd, off_t(size)) != 0) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    // The mapping is needed only for the copy; the compositor reaches the pixels through the fd.
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        ::close(fd);
        return;
    }
    std::memcpy(memory, pixels.constBits(), size);
    ::munmap(memory, size);
    wl_shm_pool* pool = wl_shm_create_pool(m_shm, fd, int(size));
    // Qt's premultiplied ARGB32 is WL_SHM_FORMAT_ARGB8888 on a little-endian machine.
    auto* buffer = new Buffer{this, wl_shm_pool_create_buffer(pool, 0, pixels.width(), pixels.height(),
                                                              stride, WL_SHM_FORMAT_ARGB8888)};
    // The pool and fd can go at once, because the buffer keeps the shared memory alive on the
    // compositor's side.
    wl_shm_pool_destroy(pool);
    ::close(fd);
    wl_buffer_add_listener(buffer->buffer, &listener, buffer);
    m_buffers.append(buffer);
    wl_surface_attach(m_surface, buffer->buffer, 0, 0);
    // The whole image is damaged, since every frame replaces all of the pixels.
    wl_surface_damage(m_surface, 0, 0, pixels.width(), pixels.height());
    wl_surface_commit(m_surface);
    m_connection.flush();
}

void WaylandLayerOverlay::destroySurface() {
    // The layer surface is destroyed before the wl_surface it was made from.
    if (m_layer)
        zwlr_layer_surface_v1_destroy(m_layer);
    if (m_surface)
        wl_surface_destroy(m_surface);
    m_layer = nullptr;
    m_surface = nullptr;
    // The next surface must wait for a configure of its own, and an image meant for this one is
    // dropped.
    m_configured = false;
    m_waiting = {};
}

void WaylandLayerOverlay::onConfigure(void* data, zwlr_layer_surface_v1* surface, quint32 serial,
                                      quint32 /*width*/, quint32 /*height*/) {
    auto* self = static_cast<WaylandLayerOverlay*>(data);
    // Every configure is acknowledged; only the first one attaches the waiting image, and the
    // suggested width and height are ignored because the size was set in map().
    zwlr_layer_surface_v1_ack_configure(surface, serial);
    if (self->m_configured)
        return;
    self->m_configured = true;
    if (!self->m_waiting.isNull())
        self->attach(std::exchange(self->m_waiting, {}));
}

void WaylandLayerOverlay::onClosed(void* data, zwlr_layer_surface_v1* /*surface*/) {
    // With m_layer cleared, the next show() maps a new surface.
    static_cast<WaylandLayerOverlay*>(data)->destroySurface();
}

void WaylandLayerOverlay::onRelease(void* data, wl_buffer* buffer) {
    auto* frame = static_cast<Buffer*>(data);
    // Buffers outlive the surface they were attached to; each is freed here or in the destructor.
    frame->owner->m_buffers.removeOne(frame);
    wl_buffer_destroy(buffer);
    delete frame;
}
