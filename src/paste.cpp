/*
 * Puts one stored clipboard entry back on the clipboard and, for paste_detail, makes the
 * application in front paste it. Writes go through marked_write, which sets capture::IGNORE_NEXT
 * around the write so the capture does not record the change as a new entry. write_by_mode picks
 * the content by mode: the recorded form, plain text, or an image taken from the image file or
 * from a data URL in a rich entry's HTML. paste_detail then lends PRIMARY, hands the focus back,
 * waits kFocusSettle and sends Shift+Insert. The remaining public functions write without the mark
 * and without a keystroke.
 */
#include "src/paste.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kit/shared_kit/image_codec.hpp"
#include "kit/shared_kit/private_files.hpp"
#include "kit/shared_kit/text.hpp"
#include "kit/shared_kit/try.hpp"
#include "platform/services.hpp"
#include "src/capture.hpp"
#include "src/pboard.hpp"

namespace paste {
namespace {

// The time the previous application gets to regain the focus before the keystroke is sent.
constexpr auto kFocusSettle = std::chrono::milliseconds(150);
// How long PRIMARY offers the pasted entry when no program reads it.
constexpr auto kPrimaryLoan = std::chrono::milliseconds(1000);

using Bytes = std::vector<std::uint8_t>;

// Each factory pairs a stable error code with the text shown to the user.
UserError clipboard_write_failed() {
  return UserError::make("paste.clipboard_write", "写入剪贴板失败");
}
UserError image_no_text() {
  return UserError::make("paste.image_no_text", "图片条目不支持纯文本粘贴");
}
UserError no_image() {
  return UserError::make("paste.no_image", "该条目没有图片");
}
UserError no_extractable_image() {
  return UserError::make("paste.no_extractable_image",
                         "该条目没有可提取的本地图片(远程图片暂不支持)");
}
UserError image_missing() {
  return UserError::make("paste.image_missing", "图片不存在");
}
UserError files_empty() {
  return UserError::make("paste.files_empty", "文件列表为空");
}

std::string errno_text(int err) {
  return std::generic_category().message(err);
}

// Closes the stream when a File goes out of scope, so early returns cannot leak it.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Reads the whole file in 64 KiB chunks and stops at the first short read. For example, a
// 100000-byte file reads 65536 bytes and then 34464.
std::expected<Bytes, std::string> read_file(const std::string& path) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return std::unexpected(errno_text(errno));
  Bytes data;
  std::uint8_t chunk[65536];
  for (;;) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, f.get());
    data.insert(data.end(), chunk, chunk + n);
    if (n < sizeof chunk) break;
  }
  // A short read means either end of file or an error; ferror tells them apart, and EIO stands in
  // when errno was left at zero.
  if (std::ferror(f.get())) return std::unexpected(errno_text(errno ? errno : EIO));
  return data;
}

// private_files::open_for_writing creates or truncates the file; the descriptor is then wrapped in
// a stream for buffered writing.
std::expected<void, std::string> write_file(const std::filesystem::path& path, const Bytes& data) {
  const int fd = private_files::open_for_writing(path, O_TRUNC);
  if (fd < 0) return std::unexpected(errno_text(errno));
  File f(::fdopen(fd, "wb"));
  // When fdopen fails, no stream owns the descriptor, so it is closed here by hand.
  if (!f) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(errno_text(error));
  }
  // Empty data skips fwrite and leaves an empty file.
  if (!data.empty() && std::fwrite(data.data(), 1, data.size(), f.get()) != data.size()) {
    return std::unexpected(errno_text(errno ? errno : EIO));
  }
  // The stream is released before fclose so the deleter does not close it a second time, and the
  // flush error that fclose reports is kept.
  if (std::fclose(f.release()) != 0) return std::unexpected(errno_text(errno));
  return {};
}

// Any read error is returned through TRY before decoding starts.
std::expected<platform::RgbaImage, std::string> load_image(const std::string& path) {
  return image_codec::decode_image(TRY(read_file(path)));
}

// The clipboard change our own paste causes must not come back as a capture.
// The mark goes on just before the write and is taken back when nothing was
// written, so a failed paste never swallows the user's next copy.
template <typename Write>
auto marked_write(bool mark_own, Write&& write) {
  if (mark_own) capture::IGNORE_NEXT.store(true);
  auto written = write();
  // The write's result is tested as a bool, so this works both for put_text's bool and for
  // put_image's expected.
  if (mark_own && !written) capture::IGNORE_NEXT.store(false);
  return written;
}

// Without a clipboard service the answer is false, and IGNORE_NEXT is left untouched.
bool put_text(std::string_view text, bool mark_own) {
  const auto& service = platform::services().clipboard;
  if (!service) return false;
  return marked_write(mark_own, [&]() -> bool {
    auto clipboard = service->open();
    return clipboard && (*clipboard)->write_text(text).has_value();
  });
}

std::expected<void, std::string> put_image(const platform::RgbaImage& image, bool mark_own) {
  const auto& service = platform::services().clipboard;
  if (!service) return std::unexpected("clipboard service unavailable");
  return marked_write(mark_own, [&]() -> std::expected<void, std::string> {
    return TRY(service->open())->write_image(image);
  });
}

std::expected<void, std::string> put_image_file(const std::string& path, bool mark_own) {
  return put_image(TRY(load_image(path)), mark_own);
}

// The full image is used when recorded and the thumbnail otherwise; with neither, the result is
// image_missing.
std::expected<void, UserError> put_entry_image(const db::ClipDetail& clip, bool mark_own) {
  const std::optional<std::string>& path = clip.image_path ? clip.image_path : clip.thumb_path;
  if (!path) return std::unexpected(image_missing());
  TRY(put_image_file(*path, mark_own));
  return {};
}

std::expected<void, UserError> put_plain_text(const std::string& text, bool mark_own) {
  if (!put_text(text, mark_own)) return std::unexpected(clipboard_write_failed());
  return {};
}

// Empty for a missing text, text that is not JSON (parsing without exceptions) or a value that is
// not an array. A single non-string element empties the whole list: for example, ["a", 1] gives
// nothing at all.
std::vector<std::string> parse_file_paths(const std::optional<std::string>& json_text) {
  std::vector<std::string> paths;
  if (!json_text) return paths;
  const nlohmann::json value = nlohmann::json::parse(*json_text, nullptr, false);
  if (!value.is_array()) return paths;
  for (const auto& v : value) {
    if (!v.is_string()) return {};
    paths.push_back(v.get<std::string>());
  }
  return paths;
}

// A files entry goes out as text with one path per line, so ["/a", "/b"] becomes "/a\n/b". An
// image entry goes out as its picture, and every other type as its text.
std::expected<void, UserError> write_original(const db::ClipDetail& clip, bool mark_own) {
  if (clip.clip_type == "files") {
    const std::vector<std::string> paths = parse_file_paths(clip.file_paths);
    if (paths.empty()) return std::unexpected(files_empty());
    std::string joined;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (i > 0) joined += '\n';
      joined += paths[i];
    }
    return put_plain_text(joined, mark_own);
  }
  if (clip.clip_type == "image") return put_entry_image(clip, mark_own);
  return put_plain_text(clip.text, mark_own);
}

// Folds only A to Z, so bytes of multi-byte UTF-8 characters pass through unchanged.
char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Byte positions stay those of `haystack`: only ASCII letters are folded.
std::size_t find_ascii_nocase(std::string_view haystack, std::string_view needle) {
  // This guard keeps i + needle.size() from wrapping below.
  if (needle.size() > haystack.size()) return std::string_view::npos;
  for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    std::size_t k = 0;
    while (k < needle.size() && ascii_lower(haystack[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

// call_once makes the library's setup run once, even with concurrent pastes.
void init_sodium() {
  static std::once_flag once;
  // Failure means no entropy source, which base64 decoding does not need.
  std::call_once(once, [] { [[maybe_unused]] const int ready = sodium_init(); });
}

// Standard alphabet, canonical "=" padding, nothing ignored, every byte used.
std::expected<Bytes, std::string> decode_base64(std::string_view text) {
  init_sodium();
  // Three output bytes per four input characters plus three spare; 8 characters give a 9-byte
  // buffer for at most 6 decoded bytes.
  Bytes out(text.size() / 4 * 3 + 3);
  std::size_t out_len = 0;
  const char* end = nullptr;
  const int rc = sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr,
                                   &out_len, &end, sodium_base64_VARIANT_ORIGINAL);
  // end marks the first character the decoder did not consume; without it, nothing counts as used.
  const std::size_t used = end ? static_cast<std::size_t>(end - text.data()) : 0;
  if (rc != 0 || used != text.size()) {
    // Leftover input names the offending byte and its offset. When all the input was consumed and
    // decoding still failed, the length or padding is at fault.
    if (used < text.size()) {
      return std::unexpected(fmt::format("invalid base64: byte {:#04x} at offset {}",
                                         static_cast<unsigned char>(text[used]), used));
    }
    return std::unexpected("invalid base64: bad length or padding");
  }
  // The buffer shrinks to the decoded length, dropping its spare bytes.
  out.resize(out_len);
  return out;
}

// Takes the first "data:image/" in the HTML, matched in any case. The URL ends at the first double
// quote, single quote or ">"; with no such end, no image is found.
std::expected<void, UserError> paste_data_url_image(const db::ClipDetail& clip,
                                                    const std::filesystem::path& temp_dir) {
  const std::string_view html = clip.html ? std::string_view(*clip.html) : std::string_view();
  const std::size_t start = find_ascii_nocase(html, "data:image/");
  if (start == std::string_view::npos) return std::unexpected(no_extractable_image());
  const std::size_t stop = html.find_first_of("\"'>", start);
  if (stop == std::string_view::npos) return std::unexpected(no_extractable_image());
  const std::string_view url = html.substr(start, stop - start);

  // The base64 payload starts after the first comma, and anything after a later comma is dropped.
  const std::size_t comma = url.find(',');
  if (comma == std::string_view::npos) return std::unexpected(UserError::from("图片数据格式无效"));
  std::string_view data = url.substr(comma + 1);
  data = data.substr(0, data.find(','));

  const Bytes bytes = TRY(decode_base64(text::trim(data)));

  if (const auto ec = private_files::make_dir(temp_dir))
    return std::unexpected(UserError::from(ec.message()));
  // The file keeps one fixed name, so each paste overwrites the previous one.
  const std::filesystem::path file = temp_dir / "paste_image.png";
  TRY(write_file(file, bytes));
  // This is always marked as our own write, as write_by_mode's other branches are.
  TRY(put_image_file(file.string(), true));
  return {};
}

// Mode 0 writes the recorded form, and mode 1 refuses image entries. Any other value, kModeImage
// included, takes the image path; there, rich entries look in their HTML and all other non-image
// types fail with no_image.
std::expected<void, UserError> write_by_mode(const db::ClipDetail& clip, std::uint8_t mode,
                                             const std::filesystem::path& temp_dir) {
  switch (mode) {
    case kModeOriginal:
      return write_original(clip, true);
    case kModeText:
      if (clip.clip_type == "image") return std::unexpected(image_no_text());
      return put_plain_text(clip.text, true);
    default:
      if (clip.clip_type == "image") return put_entry_image(clip, true);
      if (clip.clip_type == "rich") return paste_data_url_image(clip, temp_dir);
      return std::unexpected(no_image());
  }
}

// Shift is held while Insert is clicked. It is released even when the click fails, and a failed
// release is ignored.
bool send_paste_keystroke() {
  const auto& key_input = platform::services().key_input;
  if (!key_input) return false;
  auto keys = key_input->create();
  if (!keys) return false;
  if (!(*keys)->press_shift()) return false;
  if (!(*keys)->click_insert()) {
    (void)(*keys)->release_shift();
    return false;
  }
  (void)(*keys)->release_shift();
  return true;
}

}  // namespace

// A failed write returns before the focus or PRIMARY is touched.
std::expected<bool, UserError> paste_detail(const db::ClipDetail& clip, std::uint8_t mode,
                                            const std::filesystem::path& temp_dir) {
  TRY(write_by_mode(clip, mode, temp_dir));
  // Terminals answer Shift+Insert from PRIMARY: it offers the entry too for
  // this one keystroke and then the user's own selection again. A PRIMARY
  // that cannot be lent only costs the terminals the paste.
  const auto& service = platform::services().clipboard;
  // PRIMARY is given back only when the loan succeeded, after the keystroke so that terminals can
  // still read the entry.
  const bool lent = service && service->lend_primary().has_value();
  pboard::deactivate_self();
  std::this_thread::sleep_for(kFocusSettle);
  const bool sent = send_paste_keystroke();
  if (lent) service->give_back_primary(kPrimaryLoan);
  // False means the content is on the clipboard but no keystroke went out.
  return sent;
}

// mark_own is false here, so IGNORE_NEXT is never set by this write.
std::expected<void, UserError> write_entry_original(const db::ClipDetail& clip) {
  return write_original(clip, false);
}

std::expected<void, UserError> copy_detail_to_clipboard(const db::ClipDetail& clip) {
  return write_entry_original(clip);
}

bool write_text_clipboard(std::string_view text) {
  return put_text(text, false);
}

std::expected<void, std::string> write_image_clipboard(const std::string& path) {
  return put_image_file(path, false);
}

}  // namespace paste
