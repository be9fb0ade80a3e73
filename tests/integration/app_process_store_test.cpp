// The real tavrin_app in a private X session: copies made with xclip reach the
// history whatever the store and the desktop do meanwhile: main shown and
// hidden with nothing else to take the focus, another writer holding the
// store, the data folder removed.
#include <string>
#include <vector>

#include "kit/shared_kit/image_codec.hpp"
#include "tests/integration/app_store_support.hpp"

namespace app_process_test {
namespace {

// With no other window on the desktop the manager may keep naming main as the
// active window once it is hidden; a copy made then is no copy of ours.
TEST_F(AppProcess, CopiesAreStoredAfterMainWasShownAndHiddenOnAnEmptyDesktop) {
  const Window main = show_main();
  std::this_thread::sleep_for(900ms);  // past the hold of the show
  desktop.close(main);
  ASSERT_TRUE(eventually([&] { return !desktop.viewable(main); }));

  Copier copier(desktop);
  const std::vector<std::string> texts{"hidden main one", "hidden main two", "hidden main three"};
  for (const std::string& text : texts) ASSERT_TRUE(copier.copy_text(text)) << text;
  EXPECT_TRUE(eventually([&] { return newest_texts(3) == texts; }))
      << "active window " << desktop.active() << " (main " << main << ")\n"
      << logs();
}

// Another program holds the store past the writer's busy wait: what was
// copied meanwhile is stored, in order, once it lets go.
TEST_F(AppProcess, CopiesMadeWhileAnotherWriterHoldsTheStoreAreStoredOnceItLetsGo) {
  const std::vector<std::string> before = newest_texts(1);
  auto holder = db::open(data_dir());
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->execute_batch("BEGIN IMMEDIATE"));
  Copier copier(desktop);
  const std::vector<std::string> texts{"held one", "held two", "held three", "held four"};
  for (const std::string& text : texts) ASSERT_TRUE(copier.copy_text(text)) << text;
  const bool waited = eventually([&] {
    return logs().find("clips waiting for the store: database is locked") != std::string::npos;
  });
  EXPECT_EQ(newest_texts(1, *holder), before);
  ASSERT_TRUE(holder->execute_batch("ROLLBACK"));
  EXPECT_TRUE(waited) << logs();
  EXPECT_TRUE(eventually([&] { return newest_texts(4) == texts; })) << logs();
}

// The data folder removed while the program runs: the next copies, a picture
// among them, go to a new history in a folder made anew, and it says so once.
TEST_F(AppProcess, RemovedDataFolderGivesANewHistoryForTheCopiesThatFollow) {
  Copier copier(desktop);
  ASSERT_TRUE(copier.copy_text("before the removal"));
  ASSERT_TRUE(eventually(
      [&] { return newest_texts(1) == std::vector<std::string>{"before the removal"}; }));
  std::filesystem::remove_all(data_dir());

  ASSERT_TRUE(copier.copy_text("first after the removal"));
  ASSERT_TRUE(copier.copy_png(*image_codec::encode_png(image_codec::RgbaImage{
      .width = 3, .height = 2, .pixels = std::vector<std::uint8_t>(24, 0x7f)})));
  ASSERT_TRUE(copier.copy_text("last after the removal"));
  const std::vector<std::string> after{"first after the removal", "[图片 3x2]",
                                       "last after the removal"};
  // Only the program's own writer makes the new file: the test reads it once it is there.
  EXPECT_TRUE(eventually([&] {
    return std::filesystem::exists(data_dir() / "tavrin_app.db") && newest_texts(5) == after;
  })) << logs();
  const std::string log = logs();
  const std::string removed = "ERROR tavrin_app::writer: the history database " +
                              (data_dir() / "tavrin_app.db").string() +
                              " was removed; new copies go to a new history";
  EXPECT_NE(log.find(removed), std::string::npos) << log;
  EXPECT_EQ(log.find(removed), log.rfind(removed)) << log;
}

}  // namespace
}  // namespace app_process_test
