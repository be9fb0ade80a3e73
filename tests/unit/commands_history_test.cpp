// The history and tag commands against a temporary data directory, through
// the dispatcher, with the in-memory clipboard.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/unit/commands_support.hpp"

namespace {

using commands_test::Json;
using commands_test::Reply;
using db_test::scalar;
using nlohmann::json;
namespace fs = std::filesystem;

// Fixture adding picture-file helpers to the shared command fixture; conn is a connection the
// tests use to seed and inspect rows alongside the commands.
class History : public commands_test::CommandsFixture {
 protected:
  // Folder under the data directory where picture files live; it dereferences data_dir, so it may
  // only be called while a data directory is set.
  fs::path images() const { return *app->data_dir / "images"; }
  // Creates the images folder if needed and writes a small placeholder file there. It returns the
  // full path as text so the path can go into an entry's image or thumbnail column.
  std::string image_file(const std::string& name) {
    fs::create_directories(images());
    std::ofstream(images() / name) << "png";
    return (images() / name).string();
  }
  // Collects the "id" of each entry in a reply whose value is an array. It keeps the reply's
  // order, so order expectations can be compared as a vector.
  std::vector<std::int64_t> ids_of(const Reply& reply) {
    std::vector<std::int64_t> ids;
    for (const auto& clip : reply.value) ids.push_back(clip["id"]);
    return ids;
  }
};

// Four entries with rising created_at: a pinned text at 100, two texts at 200 and 300, then an
// image at 400.
TEST_F(History, ListsSearchesCountsAndShowsEntries) {
  const auto old_pinned = add_text("pinned", true, 100);
  const auto a = add_text("100% sure", false, 200);
  const auto b = add_text("100 x sure", false, 300);
  const auto image = db_test::insert_row(conn, {.type = "image", .text = "", .created_at = 400});

  // With a limit of 3, the pinned entry comes first although it is the oldest, then the rest
  // newest first (image at 400, b at 300); a, at 200, falls outside the limit.
  auto listed = call("get_clips", {{"limit", 3}});
  EXPECT_EQ(ids_of(listed), (std::vector<std::int64_t>{old_pinned, image, b}));
  // Each listed entry carries exactly these six fields; source_app is the empty string when none
  // was recorded.
  EXPECT_EQ(listed.value[0], (Json{{"id", old_pinned},
                                   {"clip_type", "text"},
                                   {"preview", "pinned"},
                                   {"source_app", ""},
                                   {"created_at", 100},
                                   {"pinned", true}}));

  // "%" matches itself only; the query is not trimmed.
  EXPECT_EQ(ids_of(call("search_clips_cmd", {{"query", "0%"}})), (std::vector<std::int64_t>{a}));
  // The leading space is kept, and " sure" matches both texts, newest first: b, then a.
  EXPECT_EQ(ids_of(call("search_clips_cmd", {{"query", " sure"}})),
            (std::vector<std::int64_t>{b, a}));
  // The count covers pinned and image entries alike, four rows in all.
  EXPECT_EQ(call("get_clip_count"), Reply::resolved(4));

  // For a text entry, the detail holds image_path as null rather than as an empty string.
  auto detail = call("get_clip_detail", {{"id", a}});
  EXPECT_EQ(detail.value["text"], "100% sure");
  EXPECT_EQ(detail.value["image_path"], nullptr);
  // An unknown id is not an error: the reply resolves with null.
  EXPECT_EQ(call("get_clip_detail", {{"id", 999}}), Reply::resolved(nullptr));
}

TEST_F(History, StoreFailuresAreTheirTexts) {
  // Without a data directory the store cannot be located.
  app->data_dir.reset();
  // get_clips rejects with the bare message text, while paste_clip wraps the same text in a
  // code/detail object whose code is "internal".
  EXPECT_EQ(call("get_clips"), Reply::rejected("no home directory"));
  EXPECT_EQ(call("paste_clip", {{"id", 1}, {"mode", "text"}}),
            Reply::rejected(Json{{"code", "internal"}, {"detail", "no home directory"}}));
  // The colour is checked before the store is even looked for.
  EXPECT_EQ(call("set_tag_color", {{"id", 1}, {"color", 8}}), Reply::rejected("色号无效(0~7)"));
  // Colours outside 0..7 are refused at both ends, and 8 and -1 give the same message.
  EXPECT_EQ(call("set_tag_color", {{"id", 1}, {"color", -1}}), Reply::rejected("色号无效(0~7)"));

  // A data directory that is a file cannot hold the database.
  app->data_dir = tmp.path() / "plain-file";
  // A plain file at the data directory's path leaves no room for a folder, so the database cannot
  // be opened.
  std::ofstream(*app->data_dir) << "x";
  auto reply = call("get_clip_count");
  EXPECT_EQ(reply.ok, false);
  // The exact message comes from the layer that failed, so the test only requires a non-empty
  // text.
  EXPECT_TRUE(reply.value.is_string() && !reply.value.get<std::string>().empty()) << reply;
}

// The main window names a history that cannot be used: one whose header is
// whole but whose entries cannot be read is as unusable as no database at all,
// and moving the file away starts a new one.
TEST_F(History, StateTellsAHistoryWhoseEntriesCannotBeRead) {
  // Database file inside the data directory; the reply's path must equal this text.
  const std::string db_file = (*app->data_dir / "tavrin_app.db").string();
  // About 40 KB of text gives the clips table real content, so reading its entries has to go
  // through its root page.
  for (int i = 0; i < 200; ++i) add_text(std::string(200, 'a' + i % 26));
  EXPECT_EQ(call("get_history_state"),
            Reply::resolved(Json{{"state", "ready"}, {"path", db_file}, {"detail", ""}}));
  // sqlite_master gives the 1-based number of the clips table's root page; together with page_size
  // this locates the page's byte offset.
  const auto root = scalar(conn, "SELECT rootpage FROM sqlite_master WHERE name = 'clips'");
  const auto page = scalar(conn, "PRAGMA page_size");
  // Every page in the file itself, none left in the write-ahead log.
  ASSERT_TRUE(conn.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"));
  // Drops the test's own connection before the file is rewritten underneath it.
  conn = {};
  {
    std::fstream f{db_file, std::ios::binary | std::ios::in | std::ios::out};
    // Pages are numbered from 1, so page N starts at (N - 1) * page_size; for example, root 3 with
    // 4096-byte pages starts at byte 8192.
    f.seekp((root - 1) * page);
    // Overwrites that whole page with one repeated byte and leaves page 1, with its header,
    // untouched.
    const std::string garbage(static_cast<std::size_t>(page), '\x5a');
    f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  // The state becomes unusable, with SQLite's own message as detail, while path still names the
  // file.
  EXPECT_EQ(call("get_history_state"),
            Reply::resolved(Json{{"state", "unusable"},
                                 {"path", db_file},
                                 {"detail", "database disk image is malformed"}}));
  // Once the damaged file is moved aside, the next call creates a fresh, empty database at the
  // same path.
  fs::rename(db_file, db_file + ".damaged");
  EXPECT_EQ(call("get_history_state").value["state"], "ready");
  EXPECT_EQ(call("get_clip_count"), Reply::resolved(0));
}

// toggle_pin and delete_clip resolve with the number of rows changed, so an unknown id gives 0
// rather than a rejection.
TEST_F(History, PinAndDeleteAnswerRowsChanged) {
  const auto id = add_text("a");
  EXPECT_EQ(call("toggle_pin", {{"id", id}, {"pinned", true}}), Reply::resolved(1));
  EXPECT_EQ(scalar(conn, "SELECT pinned FROM clips"), 1);
  EXPECT_EQ(call("toggle_pin", {{"id", 999}, {"pinned", true}}), Reply::resolved(0));
  EXPECT_EQ(call("delete_clip", {{"id", 999}}), Reply::resolved(0));
}

TEST_F(History, DeleteClipTakesItsLinksAndPictureFiles) {
  // This entry has both picture files and a tag link, so the delete must remove all three.
  const auto shot = db_test::insert_row(conn, {.type = "image",
                                               .image_path = image_file("1.png"),
                                               .thumb_path = image_file("1_thumb.png")});
  // Its thumbnail is already gone: no error for that.
  const auto other = db_test::insert_row(conn, {.type = "image",
                                                .image_path = image_file("2.png"),
                                                .thumb_path = (images() / "gone.png").string()});
  // create_tag returns an expected holding an optional id; both layers must be present before the
  // id is used.
  auto tag = db::create_tag(conn, "t");
  ASSERT_TRUE(tag && *tag);
  ASSERT_TRUE(db::set_clip_tags(conn, shot, std::vector<std::int64_t>{**tag}));

  // The delete removes the entry's clip_tags links and both of its picture files, and no other
  // entry's files.
  EXPECT_EQ(call("delete_clip", {{"id", shot}}), Reply::resolved(1));
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM clip_tags"), 0);
  EXPECT_FALSE(fs::exists(images() / "1.png"));
  EXPECT_FALSE(fs::exists(images() / "1_thumb.png"));
  EXPECT_TRUE(fs::exists(images() / "2.png")) << "another entry's picture stays";

  // The missing thumbnail does not make the delete fail, and the existing picture is still
  // removed.
  EXPECT_EQ(call("delete_clip", {{"id", other}}), Reply::resolved(1));
  EXPECT_FALSE(fs::exists(images() / "2.png"));
}

TEST_F(History, ClearHistoryTakesEveryEntryAndEveryImageFileButNotTags) {
  // Before anything exists there is no images folder, and clearing still resolves with 0.
  EXPECT_EQ(call("clear_history"), Reply::resolved(0)) << "no images folder is no failure";
  add_text("a", true);
  add_text("b");
  image_file("1.png");
  // A subfolder in images and a file in the temp folder show what clearing leaves alone.
  fs::create_directories(images() / "keep-folder");
  fs::create_directories(*app->data_dir / "temp");
  std::ofstream(*app->data_dir / "temp" / "paste_image.png") << "x";
  ASSERT_TRUE(db::create_tag(conn, "work"));
  const auto tags_before = call("list_tags");

  // Resolves with the number of entries removed, the pinned one included.
  EXPECT_EQ(call("clear_history"), Reply::resolved(2));
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM clips"), 0);
  // Tags survive clearing, compared by the whole list reply taken before it.
  EXPECT_EQ(call("list_tags"), tags_before);
  EXPECT_FALSE(fs::exists(images() / "1.png"));
  // The picture file is removed but the subfolder beside it stays.
  EXPECT_TRUE(fs::is_directory(images() / "keep-folder"));
  EXPECT_TRUE(fs::exists(*app->data_dir / "temp" / "paste_image.png"));
}

// Texts are joined with a newline in the order the ids are given, not in creation order; the
// unknown id 999 is skipped.
TEST_F(History, CopySelectedJoinsTextsInIdOrderOntoTheClipboard) {
  const auto first = add_text("first");
  const auto second = add_text("second");
  EXPECT_EQ(call("copy_selected", {{"ids", {second, 999, first}}}),
            Reply::resolved("second\nfirst"));
  EXPECT_EQ(desktop->text, "second\nfirst");
  // The whole selection is written to the clipboard in exactly one write.
  EXPECT_EQ(desktop->event_names(), (std::vector<std::string>{"write_text"}));
}

TEST_F(History, CopySelectedWithoutAnyEntryLeavesTheClipboardAlone) {
  // The event list stays empty afterwards, so this priming copy is not recorded as an event.
  desktop->copy_text("the user's own copy");
  // An empty list and a list of only unknown ids are rejected with the same message, and neither
  // touches the clipboard.
  for (const json& ids : {json::array(), json{998, 999}}) {
    SCOPED_TRACE(ids.dump());
    EXPECT_EQ(call("copy_selected", {{"ids", ids}}), Reply::rejected("所选条目不存在"));
  }
  EXPECT_EQ(desktop->text, "the user's own copy");
  EXPECT_TRUE(desktop->event_names().empty());

  // When the clipboard write itself fails, the command rejects with some text.
  desktop->write_fails = true;
  auto failed = call("copy_selected", {{"ids", {add_text("a")}}});
  EXPECT_EQ(failed.ok, false);
  EXPECT_TRUE(failed.value.is_string()) << failed;
}

// Modes are matched as exact text: only lowercase "image" and "text" act differently, while "",
// "Image" and "original" succeed like "original".
TEST_F(History, PasteClipPicksTheModeByExactText) {
  const auto text = add_text("hello");
  const auto image = db_test::insert_row(conn, {.type = "image", .text = ""});
  const Json no_image = {{"code", "paste.no_image"}, {"detail", "该条目没有图片"}};
  const Json image_no_text = {{"code", "paste.image_no_text"},
                              {"detail", "图片条目不支持纯文本粘贴"}};
  // Each case is an id, a mode and the expected reply; rejections carry a code and a detail.
  const std::tuple<std::int64_t, const char*, Reply> cases[] = {
      {text, "original", Reply::resolved(true)},
      {text, "", Reply::resolved(true)},
      {text, "Image", Reply::resolved(true)},
      {text, "image", Reply::rejected(no_image)},
      {text, "text", Reply::resolved(true)},
      {image, "text", Reply::rejected(image_no_text)},
      {999, "text", Reply::rejected(Json{{"code", "clip.not_found"}, {"detail", "条目不存在"}})},
  };
  for (const auto& [id, mode, expected] : cases) {
    SCOPED_TRACE(testing::Message() << id << " " << mode);
    EXPECT_EQ(call("paste_clip", {{"id", id}, {"mode", mode}}), expected);
  }
  // After the cases run, the clipboard holds the text entry's content.
  EXPECT_EQ(desktop->text, "hello");
}

TEST_F(History, ExportAndStats) {
  add_text("a");
  add_text("b");
  const auto file = tmp.path() / "export.txt";
  // export_texts resolves with the number of entries written.
  EXPECT_EQ(call("export_texts", {{"path", file.string()}}), Reply::resolved(2));
  EXPECT_TRUE(fs::file_size(file) > 0);
  // A path whose parent folders do not exist is rejected, because the export does not create them.
  auto failed = call("export_texts", {{"path", (tmp.path() / "no" / "such" / "x.txt").string()}});
  EXPECT_EQ(failed.ok, false) << failed;

  auto stats = call("get_stats");
  ASSERT_EQ(stats.ok, true) << stats;
  // The stats report the total entry count; images_bytes is only checked for presence.
  EXPECT_EQ(stats.value["total"], 2);
  EXPECT_TRUE(stats.value.contains("images_bytes"));
}

TEST_F(History, TagCommands) {
  const auto clip = add_text("a");
  // Names are trimmed of the ideographic space U+3000 and tabs as well as ordinary spaces.
  auto created = call("create_tag", {{"name", "\u3000 work \t"}});
  ASSERT_EQ(created.ok, true) << created;
  const auto work = created.value.get<std::int64_t>();
  // A name that equals an existing one after trimming is refused with null, not an error.
  EXPECT_EQ(call("create_tag", {{"name", "work"}}), Reply::resolved(nullptr));
  EXPECT_EQ(call("create_tag", {{"name", " work "}}), Reply::resolved(nullptr));
  const auto home = call("create_tag", {{"name", "home"}}).value.get<std::int64_t>();

  // Renaming into a name another tag holds (after trimming) resolves false; a free name resolves
  // true and is stored trimmed.
  EXPECT_EQ(call("rename_tag", {{"id", home}, {"name", " work"}}), Reply::resolved(false));
  EXPECT_EQ(call("rename_tag", {{"id", home}, {"name", " house "}}), Reply::resolved(true));
  // set_tag_color resolves with the rows changed; 7 and 0, the two ends of the range, are both
  // accepted.
  EXPECT_EQ(call("set_tag_color", {{"id", home}, {"color", 7}}), Reply::resolved(1));
  EXPECT_EQ(call("set_tag_color", {{"id", home}, {"color", 0}}), Reply::resolved(1));
  // The renamed tag shows its trimmed name and the last colour set.
  EXPECT_EQ(call("list_tags").value[1], (Json{{"id", home}, {"name", "house"}, {"color", 0}}));

  EXPECT_EQ(call("set_clip_tags", {{"clipId", clip}, {"tagIds", {work, home}}}),
            Reply::resolved(nullptr));
  // get_tag_map keys clips by their id as a string, with tag ids in the order they were given.
  EXPECT_EQ(call("get_tag_map"), Reply::resolved(Json{{std::to_string(clip), {work, home}}}));
  // Deleting a tag also removes it from clips' tag lists; a second delete of the same tag changes
  // 0 rows.
  EXPECT_EQ(call("delete_tag", {{"id", home}}), Reply::resolved(1));
  EXPECT_EQ(call("delete_tag", {{"id", home}}), Reply::resolved(0));
  EXPECT_EQ(call("get_tag_map"), Reply::resolved(Json{{std::to_string(clip), {work}}}));
  // An empty tag list removes the clip from the map entirely rather than leaving an empty array.
  EXPECT_EQ(call("set_clip_tags", {{"clipId", clip}, {"tagIds", json::array()}}),
            Reply::resolved(nullptr));
  EXPECT_EQ(call("get_tag_map"), Reply::resolved(Json::object()));
}

}  // namespace
