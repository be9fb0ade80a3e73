#pragma once
// Row readers shared by the store's source files.

#include "src/db.hpp"

namespace db::detail {

// Columns: id, type, text, source_app, created_at, pinned.
Result<ClipDto> clip_dto_from_row(const sqlite::Statement& row);
// Columns: id, type, text, html, image_path, thumb_path, file_paths,
// source_app, source_title, created_at, pinned.
Result<ClipDetail> clip_detail_from_row(const sqlite::Statement& row);

// Runs a prepared list query and reads every row; any unreadable row fails.
Result<std::vector<ClipDto>> read_clip_list(sqlite::Statement& stmt);

// Column 0 of the first row of a one-value integer query.
Result<std::int64_t> query_count(sqlite::Statement& stmt);

}  // namespace db::detail
