/*
 * Tests that prune_excess keeps only the newest max unpinned entries and prune_expired drops
 * unpinned entries older than a given number of days. Both answer the count deleted and the image
 * and thumbnail paths of the removed rows. Pinned rows survive both prunes, tag links go with
 * their entries while tags stay, and a failed delete returns the error and changes nothing.
 * collect_image_paths is checked with and without a time cutoff.
 */
#include <gtest/gtest.h>

#include "src/db.hpp"
#include "tests/unit/db_test_support.hpp"

namespace {

using db_test::insert_row;
using db_test::open_db;
using db_test::Row;
using db_test::scalar;
using db_test::TempDir;

// One day in milliseconds, the unit of db::now_ms and of created_at.
constexpr std::int64_t kDay = 86'400'000;

// Rows 1..unpinned are unpinned; pinned ones follow. Every third unpinned row
// is an image with both files, every fifth one lost its full image.
void fill(db::Connection& conn, int unpinned, int pinned) {
  // One transaction wraps all the inserts, so even the 520-row cases commit only once.
  ASSERT_TRUE(conn.execute_batch("BEGIN;"));
  for (int i = 1; i <= unpinned; ++i) {
    Row row{.text = "t" + std::to_string(i), .created_at = db::now_ms()};
    // The multiple-of-3 test comes first, so row 15 gets both files, not just the thumbnail.
    if (i % 3 == 0) {
      row.type = "image";
      row.image_path = "/img/" + std::to_string(i) + ".png";
      row.thumb_path = "/img/" + std::to_string(i) + "_thumb.png";
    } else if (i % 5 == 0) {
      row.type = "image";
      row.thumb_path = "/img/" + std::to_string(i) + "_thumb.png";
    }
    insert_row(conn, row);
  }
  for (int i = 0; i < pinned; ++i) {
    // Pinned rows carry an image path that must never show up in a prune result.
    insert_row(conn, Row{.text = "p", .pinned = true, .image_path = "/img/pinned.png"});
  }
  ASSERT_TRUE(conn.execute_batch("COMMIT;"));
}

struct ExcessCase {
  int unpinned;
  int pinned;
  std::int64_t max;
  // deleted and paths are the exact count and ordered paths prune_excess must answer.
  std::uint64_t deleted;
  std::vector<std::string> paths;
};

void PrintTo(const ExcessCase& c, std::ostream* os) {
  *os << c.unpinned << " unpinned, " << c.pinned << " pinned, max " << c.max;
}

class PruneExcess : public ::testing::TestWithParam<ExcessCase> {};

TEST_P(PruneExcess, DeletesOldestUnpinnedAndReturnsTheirFiles) {
  const auto& c = GetParam();
  TempDir tmp;
  auto conn = open_db(tmp.path());
  fill(conn, c.unpinned, c.pinned);
  auto result = db::prune_excess(conn, c.max);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->deleted, c.deleted);
  EXPECT_EQ(result->paths, c.paths);
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM clips WHERE pinned = 1"), c.pinned);
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM clips WHERE pinned = 0"),
            c.unpinned - static_cast<int>(c.deleted));
  // The survivors are the newest unpinned rows.
  if (c.deleted > 0 && static_cast<int>(c.deleted) < c.unpinned) {
    EXPECT_EQ(scalar(conn, "SELECT MIN(id) FROM clips WHERE pinned = 0"),
              static_cast<std::int64_t>(c.deleted) + 1);
  }
}

// Paths list each removed row's image, then its thumbnail, oldest row first. A max of 0 or below
// removes every unpinned row, so -5 and INT64_MIN empty four rows just as 0 empties six.
INSTANTIATE_TEST_SUITE_P(
    Table, PruneExcess,
    ::testing::Values(ExcessCase{500, 20, 500, 0, {}}, ExcessCase{499, 20, 500, 0, {}},
                      ExcessCase{503, 20, 500, 3, {"/img/3.png", "/img/3_thumb.png"}},
                      ExcessCase{6,
                                 1,
                                 0,
                                 6,
                                 {"/img/3.png", "/img/3_thumb.png", "/img/5_thumb.png",
                                  "/img/6.png", "/img/6_thumb.png"}},
                      ExcessCase{4, 2, -5, 4, {"/img/3.png", "/img/3_thumb.png"}},
                      ExcessCase{4, 0, INT64_MIN, 4, {"/img/3.png", "/img/3_thumb.png"}},
                      ExcessCase{0, 3, 0, 0, {}}));

// The pinned row is the oldest and survives both the 30-day expiry, which removes "old", and the
// max of 0, which removes "new".
TEST(Prune, PinnedOldestEntrySurvivesBothPrunes) {
  TempDir tmp;
  auto conn = open_db(tmp.path());
  insert_row(conn, Row{.text = "old pinned", .created_at = 1, .pinned = true});
  insert_row(conn, Row{.text = "old", .created_at = 2});
  insert_row(conn, Row{.text = "new", .created_at = db::now_ms()});
  auto expired = db::prune_expired(conn, 30);
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->deleted, 1u);
  auto excess = db::prune_excess(conn, 0);
  ASSERT_TRUE(excess);
  EXPECT_EQ(excess->deleted, 1u);
  EXPECT_EQ(scalar(conn, "SELECT id FROM clips"), 1);
}

TEST(Prune, ExpiryBoundaryOfOneDay) {
  TempDir tmp;
  auto conn = open_db(tmp.path());
  const auto now = db::now_ms();
  struct Case {
    std::int64_t age_ms;
    bool kept;
    std::optional<std::string> image;
  };
  // One day plus 1 ms and one day plus a minute expire, while 23 hours and 0 are kept. Only the
  // first expired row has an image, so it is the only path returned.
  const std::vector<Case> cases{{kDay + 1, false, "/img/gone.png"},
                                {kDay + 60'000, false, std::nullopt},
                                {23 * 3'600'000, true, "/img/kept.png"},
                                {0, true, std::nullopt}};
  for (const auto& c : cases) {
    insert_row(conn, Row{.created_at = now - c.age_ms, .image_path = c.image});
  }
  auto result = db::prune_expired(conn, 1);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->deleted, 2u);
  EXPECT_EQ(result->paths, (std::vector<std::string>{"/img/gone.png"}));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Rows are inserted in case order, so case i has id i + 1.
    EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM clips WHERE id = " + std::to_string(i + 1)),
              cases[i].kept ? 1 : 0)
        << "age " << cases[i].age_ms;
  }
}

// Even an INT64_MAX day limit must not remove a row dated 0.
TEST(Prune, HugeAgeLimitDeletesNothing) {
  TempDir tmp;
  auto conn = open_db(tmp.path());
  insert_row(conn, Row{.created_at = 0});
  auto result = db::prune_expired(conn, INT64_MAX);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->deleted, 0u);
}

TEST(Prune, TagLinksOfPrunedEntriesGoTagsStay) {
  TempDir tmp;
  auto conn = open_db(tmp.path());
  // Rows 1 and 2 are dated 1 and rows 3 and 4 are dated now.
  for (int i = 0; i < 4; ++i) insert_row(conn, Row{.created_at = i < 2 ? 1 : db::now_ms()});
  auto tag = db::create_tag(conn, "keep");
  // Both layers of the result must hold a value before the tag id is read.
  ASSERT_TRUE(tag && *tag);
  const std::vector<std::int64_t> tags{**tag};
  for (std::int64_t id = 1; id <= 4; ++id) ASSERT_TRUE(db::set_clip_tags(conn, id, tags));

  // Expiry removes rows 1 and 2 along with their links. A max of 1 then removes row 3, leaving
  // only row 4's link and the tag itself.
  ASSERT_EQ(db::prune_expired(conn, 1).value_or(db::PruneResult{}).deleted, 2u);
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM clip_tags"), 2);
  ASSERT_EQ(db::prune_excess(conn, 1).value_or(db::PruneResult{}).deleted, 1u);
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM clip_tags"), 1);
  EXPECT_EQ(scalar(conn, "SELECT clip_id FROM clip_tags"), 4);
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM tags"), 1);
}

TEST(Prune, FailedDeleteReturnsErrorAndNoPaths) {
  TempDir tmp;
  auto conn = open_db(tmp.path());
  fill(conn, 4, 0);
  // The trigger aborts every delete on clips with the message 'locked'.
  ASSERT_TRUE(conn.execute_batch(
      "CREATE TRIGGER no_delete BEFORE DELETE ON clips BEGIN SELECT RAISE(ABORT, 'locked'); "
      "END;"));
  // The error carries the trigger's text, and all four rows remain.
  auto result = db::prune_excess(conn, 1);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "locked");
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM clips"), 4);
}

TEST(Prune, CollectImagePathsWithAndWithoutCutoff) {
  TempDir tmp;
  auto conn = open_db(tmp.path());
  insert_row(conn, Row{.created_at = 50, .image_path = "a", .thumb_path = "a_t"});
  insert_row(conn, Row{.created_at = 10, .thumb_path = "b_t"});
  insert_row(conn, Row{.created_at = 5, .pinned = true, .image_path = "pinned"});
  insert_row(conn, Row{.created_at = 100, .image_path = "c"});
  // Rows are taken oldest id first, not by created_at: rows 1 and 2 give a, a_t and b_t, while the
  // pinned row and row 4 are skipped.
  auto oldest = db::collect_image_paths(conn, 2, std::nullopt);
  ASSERT_TRUE(oldest);
  EXPECT_EQ(*oldest, (std::vector<std::string>{"a", "a_t", "b_t"}));
  // The cutoff of 60 keeps rows 1 and 2, dated 50 and 10, and leaves out row 4, dated 100.
  auto before = db::collect_image_paths(conn, 100, 60);
  ASSERT_TRUE(before);
  EXPECT_EQ(*before, (std::vector<std::string>{"a", "a_t", "b_t"}));
}

}  // namespace
