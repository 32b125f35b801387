#pragma once

#include "Platform/Windows/OverlaySurface.h"

#include <QList>
#include <QSize>
#include <memory>

class WaylandConnection;
struct wl_buffer;
struct wl_compositor;
struct wl_shm;
struct wl_surface;
struct zwlr_layer_shell_v1;
struct zwlr_layer_surface_v1;

// The overlay on a layer-shell surface (zwlr_layer_shell_v1) in the overlay layer, anchored to the top-left
// corner of the output with margins for its place. It never takes the keyboard and lets every click
// through; frames go in shared-memory buffers, each freed once the compositor has let go of it.
class WaylandLayerOverlay final : public OverlaySurface {
public:
    // Nothing when the compositor has no layer shell. `connection` is ready and outlives the overlay.
    static std::unique_ptr<WaylandLayerOverlay> create(WaylandConnection& connection);
    ~WaylandLayerOverlay() override;

    void show(const QImage& image, QPoint topLeft) override;
    void hide() override;

private:
    struct Buffer;

    WaylandLayerOverlay(WaylandConnection& connection, wl_compositor* compositor, wl_shm* shm,
                        zwlr_layer_shell_v1* shell);
    void map(QSize size, QPoint topLeft);
    void attach(const QImage& image);
    void destroySurface();

    static void onConfigure(void* data, zwlr_layer_surface_v1* surface, quint32 serial, quint32 width,
                            quint32 height);
    static void onClosed(void* data, zwlr_layer_surface_v1* surface);
    static void onRelease(void* data, wl_buffer* buffer);

    WaylandConnection& m_connection;
    wl_compositor* m_compositor;
    wl_shm* m_shm;
    zwlr_layer_shell_v1* m_shell;
    wl_surface* m_surface = nullptr;
    zwlr_layer_surface_v1* m_layer = nullptr;
    bool m_configured = false;
    QSize m_size;
    QPoint m_topLeft;
    // The newest frame while the compositor has not configured the surface yet.
    QImage m_waiting;
    QList<Buffer*> m_buffers;
};
