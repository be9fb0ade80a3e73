#pragma once
// The history database of the application's data directory, opened for one
// piece of work (a command, a model action). A failure is the text a caller
// answers with; an unresolvable directory is one too, since a database opened
// elsewhere would hold settings nobody reads (and give the day file an empty
// day that would replace the real backup on the server).

#include <expected>
#include <string>
#include <utility>

#include "kit/shared_kit/try.hpp"
#include "platform/app.hpp"
#include "src/db.hpp"

namespace app_store {

inline std::expected<db::Connection, std::string> open(platform::App& app) {
  auto dir = TRY(app.app_data_dir());
  return errors::with_error<std::string>(db::open(dir));
}

}  // namespace app_store
