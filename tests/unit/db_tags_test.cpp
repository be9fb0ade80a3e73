/*
 * Tests tag storage through the db functions on a fresh database per test: the colour a new tag is
 * given, name uniqueness on create and rename, and the per-clip tag links with their JSON map. A
 * parameterised table seeds tags with chosen colours, optionally deletes some with raw SQL, and
 * reads the new tag's colour back with scalar. The last test hooks SQLite's commits on the
 * connection's handle to count them and to force a failure.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "src/db.hpp"
#include "tests/unit/db_test_support.hpp"

namespace {

using db_test::open_db;
using db_test::scalar;
using db_test::TempDir;

// One table row: colours set on tags created in order, which of them to delete, and the colour the
// next new tag must receive.
struct ColorCase {
  std::string name;
  std::vector<std::int64_t> existing;  // colours of the tags already there
  std::vector<std::int64_t> deleted;   // of those, the 0-based positions then deleted
  std::int64_t expected;
};

// gtest uses this to print a parameter, so failures show the case name instead of raw bytes.
void PrintTo(const ColorCase& c, std::ostream* os) {
  *os << c.name;
}

class TagColor : public ::testing::TestWithParam<ColorCase> {};

TEST_P(TagColor, NewTagTakesLeastUsedLowestIndex) {
  TempDir tmp;
  auto conn = open_db(tmp.path());
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < GetParam().existing.size(); ++i) {
    auto id = db::create_tag(conn, "t" + std::to_string(i));
    ASSERT_TRUE(id && *id);
    ASSERT_TRUE(db::set_tag_color(conn, **id, GetParam().existing[i]));
    ids.push_back(**id);
  }
  // Positions index ids, so each deletion removes the tag created at that place.
  for (auto pos : GetParam().deleted) {
    ASSERT_TRUE(
        conn.execute_batch("DELETE FROM tags WHERE id = " + std::to_string(ids[pos]) + ";"));
  }
  auto id = db::create_tag(conn, "new");
  ASSERT_TRUE(id && *id);
  EXPECT_EQ(scalar(conn, "SELECT color FROM tags WHERE id = " + std::to_string(**id)),
            GetParam().expected);
}

// Traces, on a palette of 0..7: zero_zero_one leaves 2 as the lowest unused colour; full_palette
// uses each once, so the lowest, 0; freed_colour frees 5; out_of_range_ignored does not count 9
// and leaves 7 unused; negative_ignored does not count -1; second_round has 0 and 1 twice, so 2 is
// the lowest used only once.
INSTANTIATE_TEST_SUITE_P(
    Table, TagColor,
    ::testing::Values(ColorCase{"empty", {}, {}, 0}, ColorCase{"zero_zero_one", {0, 0, 1}, {}, 2},
                      ColorCase{"full_palette", {0, 1, 2, 3, 4, 5, 6, 7}, {}, 0},
                      ColorCase{"freed_colour", {0, 1, 2, 3, 4, 5, 6, 7}, {5}, 5},
                      ColorCase{"out_of_range_ignored", {9, 0, 1, 2, 3, 4, 5, 6}, {}, 7},
                      ColorCase{"negative_ignored", {-1}, {}, 0},
                      ColorCase{"second_round", {0, 1, 2, 3, 4, 5, 6, 7, 0, 1}, {}, 2}),
    [](const auto& info) { return info.param.name; });

TEST(Tags, CreateSequenceCyclesColoursAndRefusesDuplicateNames) {
  TempDir tmp;
  auto conn = open_db(tmp.path());
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(db::create_tag(conn, "tag" + std::to_string(i)));
  // A taken name yields success with an empty id: the outer result holds, its value tests false.
  auto dup = db::create_tag(conn, "tag3");
  ASSERT_TRUE(dup);
  EXPECT_FALSE(*dup);
  // Names compare byte for byte; untrimmed names are kept as given.
  auto upper = db::create_tag(conn, "TAG3");
  // Differing in case or in surrounding spaces, both get new tags, taking colours 1 and 2 after
  // the nine before them used 0..7 and 0.
  ASSERT_TRUE(upper && *upper);
  auto spaced = db::create_tag(conn, " tag3 ");
  ASSERT_TRUE(spaced && *spaced);
  auto tags = db::list_tags(conn);
  ASSERT_TRUE(tags);
  ASSERT_EQ(tags->size(), 11u);
  std::vector<std::int64_t> colors;
  for (const auto& t : *tags) colors.push_back(t.color);
  // Eleven tags in id order: the cycle wraps after 7, and the refused duplicate took no colour.
  EXPECT_EQ(colors, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2}));
  EXPECT_EQ((*tags)[10].name, " tag3 ");
  nlohmann::ordered_json j = (*tags)[0];
  // Keys come out in the order id, name, color.
  EXPECT_EQ(j.dump(), "{\"id\":1,\"name\":\"tag0\",\"color\":0}");
}

TEST(Tags, RenameChecksOtherTagsOnly) {
  TempDir tmp;
  auto conn = open_db(tmp.path());
  auto a = db::create_tag(conn, "alpha").value().value();
  auto b = db::create_tag(conn, "beta").value().value();
  struct Case {
    std::int64_t id;
    std::string name;
    bool ok;
  };
  // Renaming b to a's name is refused; a to its own name succeeds, as does a case-only difference;
  // an id with no tag reports success yet creates nothing, as the count at the end shows.
  for (const Case& c : {Case{b, "alpha", false}, Case{a, "alpha", true}, Case{b, "ALPHA", true},
                        Case{999, "ghost", true}}) {
    auto renamed = db::rename_tag(conn, c.id, c.name);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(*renamed, c.ok) << c.id << " -> " << c.name;
  }
  auto tags = db::list_tags(conn).value();
  // After the loop a is still alpha and b became ALPHA; the refused rename changed nothing.
  EXPECT_EQ(tags[0].name, "alpha");
  EXPECT_EQ(tags[1].name, "ALPHA");
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM tags WHERE name = 'ghost'"), 0);
}

TEST(Tags, SetClipTagsReplacesAndDeduplicates) {
  TempDir tmp;
  auto conn = open_db(tmp.path());
  auto map = db::get_tag_map(conn);
  ASSERT_TRUE(map);
  // An empty store gives an empty JSON object.
  EXPECT_EQ(db::tag_map_json(*map).dump(), "{}");

  const std::vector<std::int64_t> first{2, 2, 5};
  // The repeated 2 is stored once, so the map holds 2 and 5 for clip 7.
  ASSERT_TRUE(db::set_clip_tags(conn, 7, first));
  const std::vector<std::int64_t> other{1};
  ASSERT_TRUE(db::set_clip_tags(conn, 12, other));
  map = db::get_tag_map(conn);
  ASSERT_TRUE(map);
  EXPECT_EQ((*map)[7], (std::vector<std::int64_t>{2, 5}));
  auto j = db::tag_map_json(*map);
  // JSON keys are the clip ids written as strings.
  EXPECT_EQ(j["7"], nlohmann::ordered_json::array({2, 5}));
  EXPECT_EQ(j["12"], nlohmann::ordered_json::array({1}));

  // An empty list removes every link of the clip, so it drops out of the map; clip 12 is
  // untouched.
  ASSERT_TRUE(db::set_clip_tags(conn, 7, std::vector<std::int64_t>{}));
  map = db::get_tag_map(conn);
  ASSERT_TRUE(map);
  EXPECT_FALSE(map->contains(7));
  EXPECT_EQ(map->size(), 1u);
}

// Thousands of links are one commit, so other writers wait for one short
// transaction, not for thousands of flushes; a failure leaves the old links.
TEST(Tags, SetClipTagsIsOneTransaction) {
  TempDir tmp;
  auto conn = open_db(tmp.path());
  ASSERT_TRUE(db::set_clip_tags(conn, 7, std::vector<std::int64_t>{1}));
  int commits = 0;
  // The hook runs on each commit of this handle and counts it; returning 0 lets the commit
  // proceed.
  sqlite3_commit_hook(
      conn.handle(),
      [](void* count) {
        ++*static_cast<int*>(count);
        return 0;
      },
      &commits);
  // Ids 0 to 9,999, none created as a tag; the count below still expects a row for each.
  std::vector<std::int64_t> many(10'000);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<std::int64_t>(i);
  // Replacing one link with 10,000 must take a single commit.
  ASSERT_TRUE(db::set_clip_tags(conn, 7, many));
  EXPECT_EQ(commits, 1);
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM clip_tags WHERE clip_id = 7"), 10'000);

  // A commit refused by the hook rolls the whole change back.
  sqlite3_commit_hook(
      conn.handle(), [](void*) { return 1; }, nullptr);
  // A nonzero return from the commit hook turns the commit into a rollback, and set_clip_tags
  // reports the failure.
  EXPECT_FALSE(db::set_clip_tags(conn, 7, std::vector<std::int64_t>{3}));
  // Removed before reading back, so the checks and the retry commit normally.
  sqlite3_commit_hook(conn.handle(), nullptr, nullptr);
  // The old 10,000 links survive the refused change.
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM clip_tags WHERE clip_id = 7"), 10'000);
  ASSERT_TRUE(db::set_clip_tags(conn, 7, std::vector<std::int64_t>{3}));
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM clip_tags WHERE clip_id = 7"), 1);
}

}  // namespace
