#pragma once

// The body of the thread "capture": grabs, scales and marks the primary screen at 15 frames
// per second, encodes it and offers each frame to FrameQueue without waiting. Started
// detached by the session for each start of streaming; ends when RunningFlag is cleared
// or the frame sender is gone, after one final diagnostic line.

#include "common/session_types.h"

namespace helper::capture {

void capture_thread(FrameSender frames, RunningFlag running, DiagSender diag,
                    KeyframeFlag keyframe);

}  // namespace helper::capture
