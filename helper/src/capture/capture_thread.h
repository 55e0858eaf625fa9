#pragma once

// The body of the thread "capture": grabs, scales and marks the primary screen at 15 frames
// per second, encodes it and offers each frame to FrameQueue without waiting. Started
// detached by the session for each start of streaming; ends when RunningFlag is cleared
// or the frame sender is gone, after one final diagnostic line.

#include "capture/capture_loop.h"
#include "common/session_types.h"

namespace helper::capture {

// Runs the loop with `deps` (default_capture_deps() for the real parts) until RunningFlag is
// cleared or FrameQueue closes, or until it fails at the start (grabber, software encoder).
// Lets go of `frames` before the final line and of the stream's handles after it.
void capture_thread(FrameSender frames, StreamContext stream, const CaptureDeps& deps);

}  // namespace helper::capture
