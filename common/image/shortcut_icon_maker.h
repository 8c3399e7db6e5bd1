// ShortcutIconMaker: the process-wide holder of the two pictures the game box DLL carries as
// resources of type "PNG" (201, the 50 x 50 tile behind a dragged game icon, and 202, the
// 48 x 48 mask whose alpha clips the icon), decoded once on first use. Shortcut icons and drag
// images are made only when both decoded. It converts a game's picture into the icon file a
// desktop shortcut points at.
#pragma once

#include <windows.h>

#include "image.h"

namespace qorvin {

inline constexpr int kShortcutFrameResource = 201;
inline constexpr int kShortcutMaskResource = 202;

class ShortcutIconMaker {
 public:
  // The process-wide object, decoding the resources of the module that holds this code on the
  // first call (thread-safe).
  static const ShortcutIconMaker& Get() noexcept;

  // Decodes the two resources of module (tests use their own program's).
  explicit ShortcutIconMaker(HMODULE module) noexcept;

  bool ready() const noexcept { return ready_; }
  const Image& frame() const noexcept { return frame_; }
  const Image& mask() const noexcept { return mask_; }

  // Makes icon_path from the PNG or JPEG picture at source unless icon_path exists already.
  // True when icon_path holds an icon afterwards; false when not ready or the picture is bad.
  bool MakeIcon(const wchar_t* source, const wchar_t* icon_path) const noexcept;

 private:
  Image frame_;
  Image mask_;
  bool ready_ = false;
};

// Decodes a resource of type "PNG" (or JPEG data under that type) from module.
[[nodiscard]] ImageError DecodeImageResource(HMODULE module, int id, Image* out) noexcept;

}  // namespace qorvin
