#pragma once

// The Media Foundation encoder's pieces, open to the Windows tests: the enumeration step can
// be replaced so that transforms of a test's own are opened and driven.

#include <mfobjects.h>
#include <windows.h>

#include <cstdint>
#include <functional>

#include "common/error.h"
#include "encoder/hardware/hardware_encoder.h"
#include "encoder/video_encoder.h"

namespace helper::encoder::mf {

// One frame time in units of 100 ns, truncated.
inline constexpr LONGLONG SAMPLE_DURATION = LONGLONG{10'000'000} / FRAME_RATE;
static_assert(SAMPLE_DURATION == 666'666);

// Lists activation objects as MFTEnumEx does: an array from CoTaskMemAlloc holding one
// reference per entry, both handed to the caller.
using Enumerator = std::function<HRESULT(IMFActivate*** activations, UINT32* count)>;

// MFTEnumEx for hardware encoders from NV12 to H.264, sorted and filtered.
HRESULT enumerate_hardware_h264(IMFActivate*** activations, UINT32* count);

Result<HardwareEncoder::Opened> open_with(const Enumerator& enumerate, std::uint32_t enc_w,
                                          std::uint32_t enc_h);

}  // namespace helper::encoder::mf
