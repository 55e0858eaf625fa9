/*
 * Plays the part of an encoder transform by replaying what the test scripted and recording what
 * the caller did. ProcessInput copies the sample's content and queues the scripted outputs, and
 * ProcessOutput hands them out in the same order, one per call. In asynchronous mode the event
 * queue announces these outputs, while a request for input is raised only when the test calls
 * ask_for_input. ActivateObject leads to the same transform on every call.
 */
#include "scripted_mf.h"

#include <cstring>

namespace wintest {

using helper::win::ComPtr;

// The 4 is an initial capacity, not a limit. The event queue exists only in asynchronous mode, so
// ask_for_input must not be called on a synchronous transform.
ScriptedTransform::ScriptedTransform(bool is_async) : async(is_async) {
    MFCreateAttributes(attributes.put(), 4);
    if (async) {
        attributes->SetUINT32(MF_TRANSFORM_ASYNC, 1);
        MFCreateEventQueue(events.put());
    }
}

void ScriptedTransform::ask_for_input() {
    events->QueueEventParamVar(METransformNeedInput, GUID_NULL, S_OK, nullptr);
}

HRESULT ScriptedTransform::QueryInterface(REFIID iid, void** out) {
    *out = nullptr;
    // Both base interfaces derive from IUnknown, so the cast names one; going through IMFTransform
    // every time keeps the object's COM identity stable. Switched-off interfaces end in
    // E_NOINTERFACE, with *out already null and no reference added.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMFTransform)) {
        *out = static_cast<IMFTransform*>(this);
    } else if (IsEqualIID(iid, IID_ICodecAPI) && has_codec_api) {
        *out = static_cast<ICodecAPI*>(this);
    } else if (IsEqualIID(iid, IID_IMFMediaEventGenerator) && async && has_event_generator) {
        *out = static_cast<IMFMediaEventGenerator*>(&generator_);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

HRESULT ScriptedTransform::GetOutputStreamInfo(DWORD, MFT_OUTPUT_STREAM_INFO* info) {
    // The call is recorded before the scripted failure is looked up, so failed attempts show up in
    // calls too.
    calls.push_back("GetOutputStreamInfo");
    if (const HRESULT hr = scripted_failure("GetOutputStreamInfo"); FAILED(hr)) {
        return hr;
    }
    *info = {};
    info->cbSize = output_buffer_size;
    info->dwFlags = provides_samples ? MFT_OUTPUT_STREAM_PROVIDES_SAMPLES : 0;
    return S_OK;
}

HRESULT ScriptedTransform::GetAttributes(IMFAttributes** out) {
    *out = attributes.get();
    (*out)->AddRef();
    return S_OK;
}

HRESULT ScriptedTransform::SetInputType(DWORD, IMFMediaType* type, DWORD) {
    calls.push_back("SetInputType");
    if (const HRESULT hr = scripted_failure("SetInputType"); FAILED(hr)) {
        return hr;
    }
    // This added reference is the one input_type holds from here on.
    type->AddRef();
    input_type = ComPtr<IMFMediaType>::attach(type);
    return S_OK;
}

HRESULT ScriptedTransform::SetOutputType(DWORD, IMFMediaType* type, DWORD) {
    calls.push_back("SetOutputType");
    // The failure comes from set_output_type_result; the failures map is not consulted. A refused
    // type leaves output_type as it was.
    if (FAILED(set_output_type_result)) {
        return set_output_type_result;
    }
    type->AddRef();
    output_type = ComPtr<IMFMediaType>::attach(type);
    return S_OK;
}

HRESULT ScriptedTransform::ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR param) {
    calls.push_back("ProcessMessage " + std::to_string(static_cast<int>(message)));
    // The key includes the message number, so a test can fail one message alone:
    // MFT_MESSAGE_SET_D3D_MANAGER is 2 and is looked up as "ProcessMessage 2".
    if (const HRESULT hr = scripted_failure(calls.back()); FAILED(hr)) {
        return hr;
    }
    if (message == MFT_MESSAGE_SET_D3D_MANAGER) {
        d3d_manager = param;
    }
    return S_OK;
}

HRESULT ScriptedTransform::ProcessInput(DWORD, IMFSample* sample, DWORD) {
    // Accepted input shows up in samples, not in calls; a scripted failure leaves no trace in
    // either and queues no output.
    if (const HRESULT hr = scripted_failure("ProcessInput"); FAILED(hr)) {
        return hr;
    }
    SubmittedSample seen;
    sample->GetSampleTime(&seen.time);
    sample->GetSampleDuration(&seen.duration);
    ComPtr<IMFMediaBuffer> buffer;
    if (SUCCEEDED(sample->ConvertToContiguousBuffer(buffer.put()))) {
        BYTE* data = nullptr;
        DWORD length = 0;
        if (SUCCEEDED(buffer->Lock(&data, nullptr, &length))) {
            seen.bytes.assign(data, data + length);
            buffer->Unlock();
        }
    }
    samples.push_back(std::move(seen));
    // One event goes out per queued output, which keeps the number of METransformHaveOutput events
    // equal to the number of entries added to ready_.
    for (const auto& output : outputs_per_input) {
        ready_.push_back(output);
        if (async) {
            events->QueueEventParamVar(METransformHaveOutput, GUID_NULL, S_OK, nullptr);
        }
    }
    return S_OK;
}

HRESULT ScriptedTransform::ProcessOutput(DWORD, DWORD count, MFT_OUTPUT_DATA_BUFFER* buffers,
                                         DWORD* status) {
    *status = 0;
    if (count != 1 || ready_.empty()) {
        return MF_E_TRANSFORM_NEED_MORE_INPUT;
    }
    // The output leaves the queue here, and the error returns below do not put it back.
    const std::vector<std::uint8_t> bytes = std::move(ready_.front());
    ready_.pop_front();
    ComPtr<IMFMediaBuffer> buffer;
    if (provides_samples) {
        MFCreateMemoryBuffer(static_cast<DWORD>(bytes.size()), buffer.put());
        // The new sample's reference passes to the caller through pSample.
        MFCreateSample(&buffers[0].pSample);
        buffers[0].pSample->AddBuffer(buffer.get());
    } else {
        if (buffers[0].pSample == nullptr) {
            return E_INVALIDARG;
        }
        buffers[0].pSample->GetBufferByIndex(0, buffer.put());
    }
    BYTE* data = nullptr;
    DWORD capacity = 0;
    buffer->Lock(&data, &capacity, nullptr);
    if (capacity < bytes.size()) {
        buffer->Unlock();
        return MF_E_BUFFERTOOSMALL;
    }
    std::memcpy(data, bytes.data(), bytes.size());
    buffer->Unlock();
    // A new memory buffer has a current length of 0, so without this the reader would see no data.
    buffer->SetCurrentLength(static_cast<DWORD>(bytes.size()));
    return S_OK;
}

HRESULT ScriptedTransform::SetValue(const GUID* api, VARIANT* value) {
    // Setting a value again overwrites the entry here but adds another one to codec_order. The
    // VARIANT is copied member by member, so a pointer inside it still refers to the caller's
    // data.
    codec_values[static_cast<std::uint32_t>(api->Data1)] = *value;
    codec_order.push_back(static_cast<std::uint32_t>(api->Data1));
    return S_OK;
}

ScriptedActivate::ScriptedActivate(const wchar_t* name, ScriptedTransform* transform)
    : transform_(transform) {
    MFCreateAttributes(store_.put(), 2);
    // A null name leaves the attribute unset, so reading the friendly name fails.
    if (name != nullptr) {
        store_->SetString(MFT_FRIENDLY_NAME_Attribute, name);
    }
}

HRESULT ScriptedActivate::QueryInterface(REFIID iid, void** out) {
    *out = nullptr;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMFAttributes) ||
        IsEqualIID(iid, IID_IMFActivate)) {
        *out = static_cast<IMFActivate*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

HRESULT ScriptedActivate::ActivateObject(REFIID iid, void** out) {
    // Failed attempts count as well.
    ++activations;
    if (transform_ == nullptr) {
        *out = nullptr;
        return E_FAIL;
    }
    return transform_->QueryInterface(iid, out);
}

}  // namespace wintest
