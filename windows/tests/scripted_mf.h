/*
 * Stands in for a hardware encoder so that encoder code can be driven without a device. A test
 * sets the script fields, passes the transform directly or through an activation object, and
 * afterwards compares the recorded calls, samples, types and codec values with what it expected.
 * The script is read at the time of each call, so it can be changed between calls. Event access
 * goes through a nested generator that shares the transform's identity and reference count, and
 * the activation object forwards its attribute methods to a real store.
 */
#pragma once

// A hardware encoder transform and its activation object, scripted by the tests. They are
// owned by the test; their reference counts only count, so a test can check that every
// reference the encoder took was given back. Media types, samples, buffers, attribute
// stores and the event queue are Media Foundation's own.

#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mftransform.h>
#include <strmif.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "common/win/com_ptr.h"

namespace wintest {

// What ProcessInput saw of one sample. The bytes are a copy, so they remain valid after the caller
// reuses or releases the sample. Times start at -1, which keeps a timestamp of 0 distinguishable
// from one never filled in.
struct SubmittedSample {
    LONGLONG time = -1;
    LONGLONG duration = -1;
    std::vector<std::uint8_t> bytes;
};

// Fields under "The script" are inputs set by the test, those under "What happened" are results.
// Methods that return E_NOTIMPL record nothing, so a call to one of them cannot be seen in calls.
class ScriptedTransform final : public IMFTransform, public ICodecAPI {
  public:
    // Decides the mode for good as far as the attributes and the event queue go: both are set up
    // here, so changing the async field later would not create a queue.
    explicit ScriptedTransform(bool async);

    // The script.
    bool async;
    // Chooses who allocates output. When true, ProcessOutput creates the sample and the stream
    // info says so; when false, the caller must pass a sample with a buffer, and a null one gives
    // E_INVALIDARG.
    bool provides_samples = false;
    // When false, QueryInterface refuses ICodecAPI, as an encoder without codec settings would.
    bool has_codec_api = true;
    HRESULT set_output_type_result = S_OK;
    // Matters only in asynchronous mode; a synchronous transform refuses IMFMediaEventGenerator
    // either way.
    bool has_event_generator = true;
    // A call named as in `calls` ("SetInputType", "ProcessMessage 1", ...) fails with this.
    std::map<std::string, HRESULT> failures;
    // Only the size announced by GetOutputStreamInfo. ProcessOutput compares against the real
    // capacity of the buffer it gets, so an output larger than that ends in MF_E_BUFFERTOOSMALL.
    DWORD output_buffer_size = 4096;
    // Bytes handed out for each accepted input, one output sample per entry.
    std::vector<std::vector<std::uint8_t>> outputs_per_input{{0, 0, 0, 1, 0x65}};

    // What happened.
    std::vector<std::string> calls;
    // Holds accepted input in the order it arrived.
    std::vector<SubmittedSample> samples;
    helper::win::ComPtr<IMFMediaType> output_type;
    helper::win::ComPtr<IMFMediaType> input_type;
    std::map<std::uint32_t, VARIANT> codec_values;  // keyed by the GUID's first 32 bits
    // Keeps the order of SetValue calls, which the map above loses because it sorts by key.
    // Repeated settings appear repeatedly.
    std::vector<std::uint32_t> codec_order;
    // The raw message parameter. No reference is added, so it serves for comparing with the
    // expected manager, not for calling it.
    ULONG_PTR d3d_manager = 0;
    helper::win::ComPtr<IMFAttributes> attributes;
    // Stays null for a synchronous transform.
    helper::win::ComPtr<IMFMediaEventQueue> events;

    // Reads 1 when everything taken has been given back, because the count starts with the test's
    // own reference.
    ULONG references() const { return references_; }
    // Asynchronous transforms: queues a METransformNeedInput.
    void ask_for_input();

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    // Reaching 0 deletes nothing, so the object can live on the stack or as a member. It has to
    // outlive whoever still holds a pointer to it.
    ULONG STDMETHODCALLTYPE Release() override { return --references_; }

    // IMFTransform
    HRESULT STDMETHODCALLTYPE GetStreamLimits(DWORD*, DWORD*, DWORD*, DWORD*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD*, DWORD*) override { return E_NOTIMPL; }
    // In Media Foundation this answer is a regular one: it tells the client that stream IDs are
    // numbered consecutively from 0.
    HRESULT STDMETHODCALLTYPE GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetInputStreamInfo(DWORD, MFT_INPUT_STREAM_INFO*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetOutputStreamInfo(DWORD stream,
                                                  MFT_OUTPUT_STREAM_INFO* info) override;
    HRESULT STDMETHODCALLTYPE GetAttributes(IMFAttributes** out) override;
    HRESULT STDMETHODCALLTYPE GetInputStreamAttributes(DWORD, IMFAttributes**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetOutputStreamAttributes(DWORD, IMFAttributes**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE DeleteInputStream(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddInputStreams(DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInputAvailableType(DWORD, DWORD, IMFMediaType**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetOutputAvailableType(DWORD, DWORD, IMFMediaType**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetInputType(DWORD stream, IMFMediaType* type, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE SetOutputType(DWORD stream, IMFMediaType* type, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE GetInputCurrentType(DWORD, IMFMediaType**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetOutputCurrentType(DWORD, IMFMediaType**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetInputStatus(DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetOutputStatus(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetOutputBounds(LONGLONG, LONGLONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ProcessEvent(DWORD, IMFMediaEvent*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR param) override;
    HRESULT STDMETHODCALLTYPE ProcessInput(DWORD stream, IMFSample* sample, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE ProcessOutput(DWORD flags, DWORD count,
                                            MFT_OUTPUT_DATA_BUFFER* buffers,
                                            DWORD* status) override;

    // ICodecAPI
    HRESULT WINAPI IsSupported(const GUID*) override { return E_NOTIMPL; }
    HRESULT WINAPI IsModifiable(const GUID*) override { return E_NOTIMPL; }
    HRESULT WINAPI GetParameterRange(const GUID*, VARIANT*, VARIANT*, VARIANT*) override {
        return E_NOTIMPL;
    }
    HRESULT WINAPI GetParameterValues(const GUID*, VARIANT**, ULONG*) override { return E_NOTIMPL; }
    HRESULT WINAPI GetDefaultValue(const GUID*, VARIANT*) override { return E_NOTIMPL; }
    // Settings cannot be read back through the interface; a test looks into codec_values instead.
    HRESULT WINAPI GetValue(const GUID*, VARIANT*) override { return E_NOTIMPL; }
    HRESULT WINAPI SetValue(const GUID* api, VARIANT* value) override;
    HRESULT WINAPI RegisterForEvent(const GUID*, LONG_PTR) override { return E_NOTIMPL; }
    HRESULT WINAPI UnregisterForEvent(const GUID*) override { return E_NOTIMPL; }
    HRESULT WINAPI SetAllDefaults() override { return E_NOTIMPL; }
    HRESULT WINAPI SetValueWithNotify(const GUID*, VARIANT*, GUID**, ULONG*) override {
        return E_NOTIMPL;
    }
    HRESULT WINAPI SetAllDefaultsWithNotify(GUID**, ULONG*) override { return E_NOTIMPL; }
    HRESULT WINAPI GetAllSettings(IStream*) override { return E_NOTIMPL; }
    HRESULT WINAPI SetAllSettings(IStream*) override { return E_NOTIMPL; }
    HRESULT WINAPI SetAllSettingsWithNotify(IStream*, GUID**, ULONG*) override { return E_NOTIMPL; }

  private:
    // Names must match exactly, and a call without an entry gets S_OK. Setting
    // failures["ProcessMessage 1"] to E_FAIL, for instance, fails that message while
    // "ProcessMessage 2" still succeeds. Callers test with FAILED, so a success code stored here
    // lets the call go on.
    HRESULT scripted_failure(const std::string& call) const {
        const auto found = failures.find(call);
        return found == failures.end() ? S_OK : found->second;
    }

    // The event interface of the transform, kept in an object of its own. Its IUnknown methods go
    // to the owner, so references taken through it appear in the owner's references(), and asking
    // it for IUnknown gives the same pointer as asking the transform. QueryInterface hands it out
    // only in asynchronous mode, which is what guarantees that owner_.events exists in the methods
    // below.
    class EventGenerator final : public IMFMediaEventGenerator {
      public:
        explicit EventGenerator(ScriptedTransform& owner) : owner_(owner) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
            return owner_.QueryInterface(iid, out);
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return owner_.AddRef(); }
        ULONG STDMETHODCALLTYPE Release() override { return owner_.Release(); }
        HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags, IMFMediaEvent** event) override {
            // Without MF_EVENT_FLAG_NO_WAIT this blocks until an event is queued, so a test has to
            // queue one first or from another thread.
            return owner_.events->GetEvent(flags, event);
        }
        HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* callback,
                                                IUnknown* state) override {
            return owner_.events->BeginGetEvent(callback, state);
        }
        HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* result,
                                              IMFMediaEvent** event) override {
            return owner_.events->EndGetEvent(result, event);
        }
        HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType type, REFGUID extended, HRESULT status,
                                             const PROPVARIANT* value) override {
            // The queue interface has no QueueEvent; QueueEventParamVar takes the same four
            // arguments.
            return owner_.events->QueueEventParamVar(type, extended, status, value);
        }

      private:
        // A plain reference is enough, since the generator is a member of its owner and cannot
        // outlive it.
        ScriptedTransform& owner_;
    };

    // Starts at 1 for the test's own reference. Atomic, so that counts from different threads are
    // not lost.
    std::atomic<ULONG> references_{1};
    // Passing *this during construction works because the generator only stores the reference.
    EventGenerator generator_{*this};
    // Outputs waiting for ProcessOutput, oldest first. An empty queue is what makes it answer
    // MF_E_TRANSFORM_NEED_MORE_INPUT.
    std::deque<std::vector<std::uint8_t>> ready_;
};

// An activation object whose attributes live in a real attribute store.
class ScriptedActivate final : public IMFActivate {
  public:
    // A null transform makes ActivateObject fail.
    ScriptedActivate(const wchar_t* name, ScriptedTransform* transform);

    ULONG references() const { return references_; }
    // Counts ActivateObject calls, including those that fail.
    int activations = 0;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    // As with the transform, the count reaching 0 frees nothing.
    ULONG STDMETHODCALLTYPE Release() override { return --references_; }

    HRESULT STDMETHODCALLTYPE ActivateObject(REFIID iid, void** out) override;
    // Succeeds without touching the transform, so a later ActivateObject returns the same object
    // with its recorded state intact.
    HRESULT STDMETHODCALLTYPE ShutdownObject() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DetachObject() override { return S_OK; }

// Defines one IMFAttributes method that passes its arguments to store_ and returns the store's
// result. Parameters and arguments come with their own parentheses, which lets a single macro
// serve any argument count: the GetUINT32 line becomes a method whose body is return
// store_->GetUINT32(k, v). A macro parameter list cannot contain bare commas, so those parentheses
// are required.
#define NORV_FORWARD(name, params, args)             \
    HRESULT STDMETHODCALLTYPE name params override { \
        return store_->name args;                    \
    }
    NORV_FORWARD(GetItem, (REFGUID k, PROPVARIANT* v), (k, v))
    NORV_FORWARD(GetItemType, (REFGUID k, MF_ATTRIBUTE_TYPE* t), (k, t))
    NORV_FORWARD(CompareItem, (REFGUID k, REFPROPVARIANT v, WINBOOL* r), (k, v, r))
    NORV_FORWARD(Compare, (IMFAttributes * o, MF_ATTRIBUTES_MATCH_TYPE m, WINBOOL* r), (o, m, r))
    NORV_FORWARD(GetUINT32, (REFGUID k, UINT32* v), (k, v))
    NORV_FORWARD(GetUINT64, (REFGUID k, UINT64* v), (k, v))
    NORV_FORWARD(GetDouble, (REFGUID k, double* v), (k, v))
    NORV_FORWARD(GetGUID, (REFGUID k, GUID* v), (k, v))
    NORV_FORWARD(GetStringLength, (REFGUID k, UINT32* l), (k, l))
    NORV_FORWARD(GetString, (REFGUID k, LPWSTR s, UINT32 n, UINT32* l), (k, s, n, l))
    NORV_FORWARD(GetAllocatedString, (REFGUID k, LPWSTR* s, UINT32* l), (k, s, l))
    NORV_FORWARD(GetBlobSize, (REFGUID k, UINT32* n), (k, n))
    NORV_FORWARD(GetBlob, (REFGUID k, UINT8* b, UINT32 n, UINT32* s), (k, b, n, s))
    NORV_FORWARD(GetAllocatedBlob, (REFGUID k, UINT8** b, UINT32* n), (k, b, n))
    NORV_FORWARD(GetUnknown, (REFGUID k, REFIID i, LPVOID* p), (k, i, p))
    NORV_FORWARD(SetItem, (REFGUID k, REFPROPVARIANT v), (k, v))
    NORV_FORWARD(DeleteItem, (REFGUID k), (k))
    NORV_FORWARD(DeleteAllItems, (), ())
    NORV_FORWARD(SetUINT32, (REFGUID k, UINT32 v), (k, v))
    NORV_FORWARD(SetUINT64, (REFGUID k, UINT64 v), (k, v))
    NORV_FORWARD(SetDouble, (REFGUID k, double v), (k, v))
    NORV_FORWARD(SetGUID, (REFGUID k, REFGUID v), (k, v))
    NORV_FORWARD(SetString, (REFGUID k, LPCWSTR v), (k, v))
    NORV_FORWARD(SetBlob, (REFGUID k, const UINT8* b, UINT32 n), (k, b, n))
    NORV_FORWARD(SetUnknown, (REFGUID k, IUnknown* u), (k, u))
    NORV_FORWARD(LockStore, (), ())
    NORV_FORWARD(UnlockStore, (), ())
    NORV_FORWARD(GetCount, (UINT32 * n), (n))
    NORV_FORWARD(GetItemByIndex, (UINT32 i, GUID* k, PROPVARIANT* v), (i, k, v))
    NORV_FORWARD(CopyAllItems, (IMFAttributes * d), (d))
#undef NORV_FORWARD

  private:
    std::atomic<ULONG> references_{1};
    // Created in the constructor and holding the friendly name if one was given; attributes set
    // later through this object land here too.
    helper::win::ComPtr<IMFAttributes> store_;
    // Not owned and not counted: the constructor adds no reference, so the transform's count shows
    // only what ActivateObject and its users took. The transform must outlive this object's last
    // activation.
    ScriptedTransform* transform_;
};

}  // namespace wintest
