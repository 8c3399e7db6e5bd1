// The process-wide shortcut icon maker (see shortcut_icon_maker.h).
#include "shortcut_icon_maker.h"

#include "icon_file.h"

namespace qorvin {

// Resetting out first keeps it empty on every failure. A missing or unlockable resource gives kIo,
// while bad data gives the decoder's own error, bounded by the resource's size.
ImageError DecodeImageResource(HMODULE module, int id, Image* out) noexcept {
  *out = Image();
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), L"PNG");
  if (!found) return ImageError::kIo;
  HGLOBAL loaded = LoadResource(module, found);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) return ImageError::kIo;
  return DecodeImage(data, SizeofResource(module, found), out);
}

ShortcutIconMaker::ShortcutIconMaker(HMODULE module) noexcept {
  // The && stops at the first failure, so the mask is skipped when the frame fails and ready_
  // stays false.
  ready_ = DecodeImageResource(module, kShortcutFrameResource, &frame_) == ImageError::kOk &&
           DecodeImageResource(module, kShortcutMaskResource, &mask_) == ImageError::kOk;
}

const ShortcutIconMaker& ShortcutIconMaker::Get() noexcept {
  // The static is built once. The module is found from the address of a function in this code,
  // with no added reference, so the resources come from the module that holds it.
  static const ShortcutIconMaker maker([] {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&DecodeImageResource), &self);
    return self;
  }());
  return maker;
}

bool ShortcutIconMaker::MakeIcon(const wchar_t* source, const wchar_t* icon_path) const noexcept {
  if (!ready_ || !icon_path || !*icon_path) return false;
  // Any existing path counts as success without its contents being checked; source is needed only
  // when the icon must be made.
  if (GetFileAttributesW(icon_path) != INVALID_FILE_ATTRIBUTES) return true;
  if (!source || !*source) return false;
  Image picture;
  if (LoadImageFile(source, &picture) != ImageError::kOk) return false;
  return SaveIconFile(icon_path, picture) == ImageError::kOk;
}

}  // namespace qorvin
