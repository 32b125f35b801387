#pragma once

// When the push-to-talk shortcut was last released (seconds on a monotonic clock; 0 before the
// first release). Written by the shortcut manager, read by the transcription timing lines.
double lastShortcutReleaseAt();
void setLastShortcutReleaseAt(double seconds);
// The clock both sides use.
double monotonicSeconds();
