#pragma once

#include <QImage>
#include <QPoint>

// A surface of the compositor's own above every window, for the overlay where a window of ours cannot
// place itself or keep from being focused. It shows pixels it is given and takes no input.
class OverlaySurface {
public:
    virtual ~OverlaySurface() = default;
    // Shows the image (or the next frame of it) with its top-left corner at `topLeft` on the screen.
    virtual void show(const QImage& image, QPoint topLeft) = 0;
    virtual void hide() = 0;
    // False where the frames go nowhere: then there is no overlay to draw at all.
    virtual bool reachesTheScreen() const { return true; }
};
