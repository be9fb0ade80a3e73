#pragma once
// The paste engine: puts one stored entry back on the clipboard and makes the
// application in front paste it (focus handed back, then Shift+Insert).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "kit/shared_kit/user_error.hpp"
#include "src/db.hpp"

namespace paste {

// How an entry goes onto the clipboard.
inline constexpr std::uint8_t kModeOriginal = 0;  // as recorded
inline constexpr std::uint8_t kModeText = 1;      // plain text only
inline constexpr std::uint8_t kModeImage = 2;     // image only

// Writes the entry by `mode` (lending PRIMARY the same content for the
// keystroke), hands the focus back, waits 150 ms and sends Shift+Insert. True when the keystroke
// went out; false when the content is on the clipboard but no keystroke could be sent. `temp_dir`
// receives "paste_image.png" for a picture taken from a rich entry's HTML.
std::expected<bool, UserError> paste_detail(const db::ClipDetail& clip, std::uint8_t mode,
                                            const std::filesystem::path& temp_dir);

// The as-recorded clipboard write alone: no keystroke, IGNORE_NEXT untouched.
std::expected<void, UserError> write_entry_original(const db::ClipDetail& clip);

// Entry point of the command-line tool's copy; the same as write_entry_original.
std::expected<void, UserError> copy_detail_to_clipboard(const db::ClipDetail& clip);

// True when the text went onto the clipboard as plain text.
bool write_text_clipboard(std::string_view text);

// Reads the image file, decodes it by content (PNG or TIFF) and puts it on the
// clipboard; the error is the failure's display text.
std::expected<void, std::string> write_image_clipboard(const std::string& path);

}  // namespace paste
