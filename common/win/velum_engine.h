// The UI engine's object as the launchers see it: the class the engine library hands out
// through its DllGetClassObject, and the COM interface of the engine object with the four
// operations the launchers call, in the order they stand in its v-table. The launchers call
// through this header and the engine (our stand-in, or a test double) implements it, so the
// layout is written down exactly once.
#pragma once

#include <windows.h>
#include <unknwn.h>

// {151E164E-9233-4619-B06D-86AFB0B50624}: class of the engine object, asked of the engine
// library's DllGetClassObject (never looked up in the registry).
inline constexpr CLSID CLSID_VelumEngine = {
    0x151e164e, 0x9233, 0x4619, {0xb0, 0x6d, 0x86, 0xaf, 0xb0, 0xb5, 0x06, 0x24}};

// {284E8FA2-E4FF-47D1-B866-0620267B85D9}: the engine object's interface.
inline constexpr IID IID_IVelumEngine = {
    0x284e8fa2, 0xe4ff, 0x47d1, {0xb8, 0x66, 0x06, 0x20, 0x26, 0x7b, 0x85, 0xd9}};

// The engine object. Strings are borrowed for the duration of the call.
MIDL_INTERFACE("284E8FA2-E4FF-47D1-B866-0620267B85D9")
IVelumEngine : public IUnknown {
 public:
  // Prepares the engine; a negative result means it cannot be used to show a skin.
  virtual HRESULT STDMETHODCALLTYPE Initialize() = 0;
  // Loads the skin package at `skinPackage` (full path) and the layout `layoutFile` inside it.
  virtual HRESULT STDMETHODCALLTYPE LoadSkin(LPCWSTR skinPackage, LPCWSTR layoutFile) = 0;
  // Runs the UI's message loop on the calling thread and returns when the UI has ended, with
  // the UI's exit value stored in `*exitValue` (the caller presets it to 0).
  virtual HRESULT STDMETHODCALLTYPE Run(LONG* exitValue) = 0;
  // Folder the skin resolves its own files against (full path, trailing backslash).
  virtual HRESULT STDMETHODCALLTYPE SetBasePath(LPCWSTR baseFolder) = 0;
};
__CRT_UUID_DECL(IVelumEngine, 0x284e8fa2, 0xe4ff, 0x47d1, 0xb8, 0x66, 0x06, 0x20, 0x26, 0x7b, 0x85, 0xd9)

// The engine library's class-object export, looked up by the name "DllGetClassObject".
using VelumDllGetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID clsid, REFIID iid, void** object);
